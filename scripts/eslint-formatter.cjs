// One line per finding, "path:line:column rule message", for the test log and summary.
module.exports = (results) =>
  results
    .flatMap((r) =>
      r.messages.map(
        (m) => `${r.filePath.replace(`${process.cwd()}/`, '')}:${m.line}:${m.column} error ${m.ruleId ?? ''} ${m.message}`,
      ),
    )
    .join('\n')
