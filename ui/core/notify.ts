// Toasts of the service client. One place so that every failure path shows the same kind of toast.
import { ElMessage } from 'element-plus'

function show(type: 'error' | 'warning' | 'success' | 'info', message: string): void {
  try {
    ElMessage({ type, message, grouping: true })
  } catch (err) {
    console.warn('[notify] toast failed', message, err)
  }
}

export const toast = {
  error: (message: string) => show('error', message),
  warning: (message: string) => show('warning', message),
  success: (message: string) => show('success', message),
  info: (message: string) => show('info', message),
}
