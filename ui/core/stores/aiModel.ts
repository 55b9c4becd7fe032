// The AI model choice per purpose: the groups the service offers and the author's pick in each,
// kept across restarts in local storage ("" = let the service choose).
import { defineStore } from 'pinia'
import { computed, reactive, ref, type Ref } from 'vue'
import { aiModelOptions, type AiModel, type AiModelGroup } from '../api/ai'

export type AiModelGroupCode = 'text_assist' | 'workflow_book' | 'image_generation'

export const MODEL_KEYS: Record<AiModelGroupCode, string> = {
  text_assist: 'mz_ai_text_model',
  workflow_book: 'mz_ai_workflow_model',
  image_generation: 'mz_ai_image_model',
}

export interface ModelOption {
  label: string
  value: string
}

function stored(group: AiModelGroupCode): string {
  try {
    return (localStorage.getItem(MODEL_KEYS[group]) ?? '').trim()
  } catch {
    return ''
  }
}

function remember(group: AiModelGroupCode, code: string) {
  try {
    if (code) localStorage.setItem(MODEL_KEYS[group], code)
    else localStorage.removeItem(MODEL_KEYS[group])
  } catch {
    /* storage refused: the choice lasts for this session */
  }
}

const emptyGroup = (): AiModelGroup => ({ policy: null, defaultModel: null, models: [] })

export const useAiModelStore = defineStore('ai-model', () => {
  const groups = reactive<Partial<Record<AiModelGroupCode, AiModelGroup | null>>>({})
  const loading = reactive<Partial<Record<AiModelGroupCode, boolean>>>({})
  const loaded = reactive<Partial<Record<AiModelGroupCode, boolean>>>({})
  const textModel = ref(stored('text_assist'))
  const workflowModel = ref(stored('workflow_book'))
  const imageModel = ref(stored('image_generation'))
  const choice: Record<AiModelGroupCode, Ref<string>> = {
    text_assist: textModel,
    workflow_book: workflowModel,
    image_generation: imageModel,
  }

  const modelsOf = (group: AiModelGroupCode): AiModel[] => {
    const models = groups[group]?.models
    return Array.isArray(models) ? models : []
  }
  const optionsOf = (group: AiModelGroupCode): ModelOption[] => [
    { label: '智能推荐', value: '' },
    ...modelsOf(group).map((m) => ({ label: m.name || m.code, value: m.code })),
  ]

  function setModel(group: AiModelGroupCode, code: string) {
    const wanted = String(code ?? '').trim()
    const offered = loaded[group] && modelsOf(group).some((m) => m.code === wanted)
    const value = offered ? wanted : ''
    choice[group].value = value
    remember(group, value)
  }

  async function loadGroup(group: AiModelGroupCode, force = false): Promise<AiModelGroup | null | undefined> {
    if (loading[group] || (loaded[group] && !force)) return groups[group]
    loading[group] = true
    try {
      const reply = await aiModelOptions(group)
      groups[group] = (reply?.data as AiModelGroup | null | undefined) ?? null
      loaded[group] = true
      setModel(group, choice[group].value)
    } catch {
      if (!groups[group]) groups[group] = emptyGroup()
      loaded[group] = true
    } finally {
      loading[group] = false
    }
    return groups[group]
  }

  return {
    groups,
    loading,
    loaded,
    textModel,
    workflowModel,
    imageModel,
    textModels: computed(() => modelsOf('text_assist')),
    workflowModels: computed(() => modelsOf('workflow_book')),
    imageModels: computed(() => modelsOf('image_generation')),
    textSelectOptions: computed(() => optionsOf('text_assist')),
    workflowSelectOptions: computed(() => optionsOf('workflow_book')),
    imageSelectOptions: computed(() => optionsOf('image_generation')),
    loadGroup,
    loadTextModels: (force = false) => loadGroup('text_assist', force),
    loadWorkflowModels: (force = false) => loadGroup('workflow_book', force),
    loadImageModels: (force = false) => loadGroup('image_generation', force),
    loadAll: (force = false) =>
      Promise.all([loadGroup('text_assist', force), loadGroup('workflow_book', force), loadGroup('image_generation', force)]),
    setTextModel: (code: string) => setModel('text_assist', code),
    setWorkflowModel: (code: string) => setModel('workflow_book', code),
    setImageModel: (code: string) => setModel('image_generation', code),
  }
})
