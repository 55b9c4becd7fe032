// Book groups of the catalog.
import { request } from '../request'

type Body = Record<string, any>

export const bookGroupList = () => request.get('/writing/book_group/bookGroupList')
export const bookGroupAdd = (data: Body) => request.post('/writing/book_group/bookGroupAdd', data)
export const bookGroupUpdate = (data: Body) => request.post('/writing/book_group/bookGroupUpdate', data)
export const bookGroupDelete = (data: Body) => request.post('/writing/book_group/bookGroupDelete', data)
