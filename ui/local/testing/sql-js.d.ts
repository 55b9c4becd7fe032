// The part of sql.js' API used by the SQL facility stand-in.
declare module 'sql.js' {
  export type SqlValue = string | number | bigint | Uint8Array | null
  export interface Statement {
    bind(values?: SqlValue[] | Record<string, SqlValue>): boolean
    step(): boolean
    getSQL(): string
    getColumnNames(): string[]
    getAsObject(): Record<string, SqlValue>
    free(): boolean
  }
  export interface QueryExecResult {
    columns: string[]
    values: SqlValue[][]
  }
  export interface Database {
    prepare(sql: string): Statement
    iterateStatements(sql: string): Iterable<Statement>
    exec(sql: string, params?: SqlValue[]): QueryExecResult[]
    run(sql: string, params?: SqlValue[]): Database
    getRowsModified(): number
    close(): void
  }
  export interface SqlJsStatic {
    Database: new (data?: Uint8Array) => Database
  }
  export default function initSqlJs(config?: Record<string, unknown>): Promise<SqlJsStatic>
}
