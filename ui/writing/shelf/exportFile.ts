// The export save helper lives in core (the rank page's spreadsheet export uses it too).
export { exportFilters, extensionOf, reportJsonError, saveExportFile } from '@/core/exportFile'
