// A stand-in for the host's SQL facility over a real SQLite (sql.js), for tests and
// benchmarks that run without the desktop host. Like the host, it receives the
// arguments as JSON and binds `values[i]` to parameter index i + 1 (sqlite3_bind_*
// by index); the SQL text is handed to SQLite unchanged.
import initSqlJs, { type Database, type SqlJsStatic, type Statement } from 'sql.js'

let sqlJs: Promise<SqlJsStatic> | null = null

export function loadSqlJs(): Promise<SqlJsStatic> {
  sqlJs ??= initSqlJs()
  return sqlJs
}

export interface SqlFacilityOptions {
  /** Make `plugin:sql|load` fail, as when the file cannot be opened. */
  failLoad?: boolean
  /** Make statements matching this pattern fail. */
  failQuery?: RegExp
}

export class SqlFacility {
  readonly calls: Array<{ cmd: string; args: Record<string, unknown> }> = []
  private readonly loaded = new Set<string>()

  private constructor(
    readonly database: Database,
    private readonly options: SqlFacilityOptions,
  ) {}

  /** A facility on a new database, or on `database` (a program started again on the same file). */
  static async create(options: SqlFacilityOptions & { database?: Database } = {}): Promise<SqlFacility> {
    const database = options.database ?? new (await loadSqlJs()).Database()
    return new SqlFacility(database, options)
  }

  invoke = async (cmd: string, rawArgs: Record<string, unknown> = {}): Promise<unknown> => {
    // The bridge carries JSON: anything JSON cannot hold never reaches the host.
    const args = JSON.parse(JSON.stringify(rawArgs ?? {})) as Record<string, unknown>
    this.calls.push({ cmd, args })
    const db = args.db
    if (typeof db !== 'string' || !db.startsWith('sqlite:')) {
      throw new Error(`invalid args \`db\` for command \`${cmd.replace('plugin:sql|', '')}\`: expected a sqlite: URL`)
    }
    switch (cmd) {
      case 'plugin:sql|load':
        if (this.options.failLoad) throw new Error(`unable to open database file: ${db}`)
        this.loaded.add(db)
        return db
      case 'plugin:sql|execute':
      case 'plugin:sql|select': {
        if (!this.loaded.has(db)) throw new Error(`database ${db} not loaded`)
        const query = String(args.query ?? '')
        if (this.options.failQuery?.test(query)) throw new Error('disk I/O error')
        const values = Array.isArray(args.values) ? args.values : []
        return this.run(query, values, cmd === 'plugin:sql|select')
      }
      default:
        throw new Error(`Command ${cmd} not found`)
    }
  }

  /**
   * Binds like the host: "$N" to values[N-1] by name, whatever order the parameters appear in;
   * a statement without named parameters takes the values by position.
   */
  private bind(stmt: Statement, query: string, values: unknown[]) {
    const bound = values.map((value, i) => {
      if (value === null || typeof value === 'string') return value
      if (typeof value === 'boolean') return value ? 1 : 0
      if (typeof value === 'number') {
        // The host binds JSON integers with sqlite3_bind_int64 and fractions as doubles.
        return Number.isSafeInteger(value) && value !== (value | 0) ? BigInt(value) : value
      }
      throw new Error(`invalid args \`values\` for command \`execute\`: parameter ${i + 1} is not a scalar`)
    })
    if (!bound.length) return
    if (/\$\d/.test(query)) stmt.bind(Object.fromEntries(bound.map((v, i) => [`$${i + 1}`, v])) as never)
    else stmt.bind(bound as never)
  }

  /**
   * Runs every statement of `query`, as the host does: the rows of the last statement that gives
   * rows, all inside one savepoint (the host needs one only for several statements; one more
   * around a single statement changes nothing).
   */
  private run(query: string, values: unknown[], wantRows: boolean): unknown {
    this.database.exec('SAVEPOINT mz_query')
    let rows: Record<string, unknown>[] = []
    try {
      for (const stmt of this.database.iterateStatements(query)) {
        try {
          this.bind(stmt, stmt.getSQL(), values)
          const got: Record<string, unknown>[] = []
          while (stmt.step()) got.push(stmt.getAsObject() as Record<string, unknown>)
          if (stmt.getColumnNames().length) rows = got
        } finally {
          stmt.free()
        }
      }
      this.database.exec('RELEASE mz_query')
    } catch (error) {
      this.database.exec('ROLLBACK TO mz_query; RELEASE mz_query')
      throw error
    }
    if (wantRows) return rows
    const last = this.database.exec('SELECT last_insert_rowid() AS id')[0]?.values[0]?.[0]
    return { rowsAffected: this.database.getRowsModified(), lastInsertId: Number(last ?? 0) }
  }
}
