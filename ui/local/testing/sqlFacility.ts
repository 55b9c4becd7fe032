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

  invoke = (cmd: string, rawArgs: Record<string, unknown> = {}): Promise<unknown> => this.call(cmd, rawArgs, 'main')

  /** The bridge of another window of the same program (its texts in pieces are kept apart). */
  window(label: string) {
    return (cmd: string, rawArgs: Record<string, unknown> = {}): Promise<unknown> => this.call(cmd, rawArgs, label)
  }

  private async call(cmd: string, rawArgs: Record<string, unknown>, label: string): Promise<unknown> {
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
      case 'plugin:sql|select_pieces': {
        if (!this.loaded.has(db)) throw new Error(`database ${db} not loaded`)
        const query = String(args.query ?? '')
        if (this.options.failQuery?.test(query)) throw new Error('disk I/O error')
        const values = Array.isArray(args.values) ? [...args.values] : []
        return this.runPieces(label, query, values, args.text as Record<string, unknown>)
      }
      default:
        throw new Error(`Command ${cmd} not found`)
    }
  }

  /**
   * As the host: value `at` is assembled from the parts against the pieces kept for the slot under
   * the generation `base`; the new pieces are kept under a new generation, apart for each window.
   * `forget` lets go of every kept text, as a host started again has none.
   */
  private readonly held = new Map<string, { generation: number; pieces: string[] }>()
  private static nextGeneration = 1

  forget(): void {
    this.held.clear()
  }

  private runPieces(label: string, query: string, values: unknown[], text: Record<string, unknown>): unknown {
    const invalid = (reason: string) => new Error(`invalid args \`text\` for command \`select_pieces\`: ${reason}`)
    const { at, slot, base, parts } = text ?? {}
    if (typeof slot !== 'string' || !slot) throw invalid('field `slot`: expected 1 to 512 bytes')
    if (typeof at !== 'number' || at < 1 || at > values.length || values[at - 1] !== null) throw invalid('field `at`: expected the place of a null value in `values`')
    if (!Array.isArray(parts)) throw invalid('field `parts`: expected an array')
    const key = `${label}\n${slot}`
    const kept = this.held.get(key)
    if (base !== 0 && (!kept || kept.generation !== base)) throw new Error('unknown text base: send the whole text')
    const pieces: string[] = []
    for (const part of parts as unknown[]) {
      if (typeof part === 'string') pieces.push(part)
      else if (Array.isArray(part) && kept && base !== 0 && part[0] >= 0 && part[1] >= 0 && part[0] + part[1] <= kept.pieces.length) pieces.push(...kept.pieces.slice(part[0], part[0] + part[1]))
      else throw invalid(`field \`parts\`: ${JSON.stringify(part)} is outside the kept text`)
    }
    values[at - 1] = pieces.join('')
    this.held.delete(key)
    const rows = this.run(query, values, true)
    const generation = SqlFacility.nextGeneration++
    this.held.set(key, { generation, pieces })
    return { rows, generation }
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
