// Cards of the home page that other features provide (the market's trend card, the quick notes of
// the inspirations, the cover tile of the images): a feature registers its card when it loads; the
// home page shows the registered card in its place, or that place's empty state while none is.
import { markRaw, type Component } from 'vue'

export type HomeCardId = 'trend' | 'quickNotes' | 'cover'

export interface HomeCard {
  id: HomeCardId
  /** Rendered without props; emits nothing. It loads its own data and shows its own empty state. */
  component: Component
}

const cards = new Map<HomeCardId, HomeCard>()

export function registerHomeCard(card: HomeCard): () => void {
  const entry = { ...card, component: markRaw(card.component) }
  cards.set(card.id, entry)
  return () => {
    if (cards.get(card.id) === entry) cards.delete(card.id)
  }
}

export function homeCard(id: HomeCardId): HomeCard | null {
  return cards.get(id) ?? null
}
