// A Vitest reporter that writes each skipped test (skip, todo, or skipped while running),
// one line with its reason, to the file named by BRUME_SKIPS_FILE; scripts/test shows them.
import { appendFileSync } from 'node:fs';
import { relative } from 'node:path';

export default class SkipsReporter {
  onInit(vitest) {
    this.root = vitest.config.root;
  }

  onTestCaseResult(testCase) {
    const file = process.env.BRUME_SKIPS_FILE;
    const result = testCase.result();
    if (!file || result.state !== 'skipped') return;
    const mode = testCase.options.mode;
    const reason = result.note || (mode === 'todo' ? 'todo' : mode === 'skip' ? 'marked skip' : 'no reason given');
    appendFileSync(file, `  ${relative(this.root, testCase.module.moduleId)}: ${testCase.fullName} — ${reason}\n`);
  }
}
