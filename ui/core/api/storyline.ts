// Storylines, their nodes and relations, plot bindings and timeline events of a book. None of these
// calls shows the loading indicator; the two lists are never cancelled as duplicates.
import { request, type Envelope, type RequestOptions } from '../request'
import type { NodeRelation, Storyline, StorylineNode, StorylineOverview, TimelineEvent } from './types'

type Body = Record<string, unknown>
const quiet: RequestOptions = { loading: false, cancel: false }

export const storylineList = (bookId: string, options?: RequestOptions) =>
  request.get<Envelope<StorylineOverview>>('/writing/storyline/storylineList', { bookId }, { ...quiet, ...options })
/** Only the named lists of the overview (the others are left out of the reply). */
export const storylineParts = (bookId: string, parts: (keyof StorylineOverview)[], options?: RequestOptions) =>
  request.get<Envelope<Partial<StorylineOverview>>>('/writing/storyline/storylineList', { bookId, parts: parts.join(',') }, { ...quiet, ...options })
export const storylineAdd = (data: Body) => request.post<Envelope<Storyline>>('/writing/storyline/storylineAdd', data, quiet)
export const storylineNodeAdd = (data: Body) => request.post<Envelope<StorylineNode>>('/writing/storyline/storylineNodeAdd', data, quiet)
export const storylineNodeUpdate = (data: Body) => request.post<Envelope<StorylineNode>>('/writing/storyline/storylineNodeUpdate', data, quiet)
export const storylineNodeDelete = (ids: number[]) => request.post<Envelope<null>>('/writing/storyline/storylineNodeDelete', { ids }, quiet)
export const storylineNodePositionSave = (bookId: string, positions: { id: number; positionX: number; positionY: number }[]) =>
  request.post<Envelope<null>>('/writing/storyline/storylineNodePositionSave', { bookId, positions }, quiet)
export const storylineNodeRelationSave = (bookId: string, relations: NodeRelation[]) =>
  request.post<Envelope<NodeRelation[]>>('/writing/storyline/storylineNodeRelationSave', { bookId, relations }, quiet)
export const plotBindingAdd = (data: Body) => request.post<Envelope<{ id: number }>>('/writing/storyline/plotBindingAdd', data, quiet)
export const plotBindingDelete = (ids: number[]) => request.post<Envelope<null>>('/writing/storyline/plotBindingDelete', { ids }, quiet)

export const timelineEventList = (bookId: string, options?: RequestOptions) =>
  request.get<Envelope<TimelineEvent[]>>('/writing/timeline/timelineEventList', { bookId }, { ...quiet, ...options })
export const timelineEventAdd = (data: Body) => request.post<Envelope<TimelineEvent>>('/writing/timeline/timelineEventAdd', data, quiet)
export const timelineEventUpdate = (data: Body) => request.post<Envelope<TimelineEvent>>('/writing/timeline/timelineEventUpdate', data, quiet)
export const timelineEventDelete = (ids: number[]) => request.post<Envelope<null>>('/writing/timeline/timelineEventDelete', { ids }, quiet)
export const timelineEventOrderSave = (bookId: string, orders: { id: number; timeOrder: number }[]) =>
  request.post<Envelope<null>>('/writing/timeline/timelineEventOrderSave', { bookId, orders }, quiet)
