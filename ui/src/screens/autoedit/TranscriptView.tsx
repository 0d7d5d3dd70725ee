import { useMemo, useState } from 'react';
import { text } from '../../texts';
import { Segmented } from '../../widgets';
import {
  clockTenths,
  onlyKept,
  paragraphs,
  reasonName,
  reasonOf,
  removedTime,
  type Cut,
  type Reason,
  type Run,
  type Word,
} from './autoeditLogic';

/** The colour family of each cut reason. */
const REASON_CLASS: Record<Reason, string> = {
  silence: 'reason--silence',
  filler: 'reason--filler',
  retake: 'reason--retake',
  offtopic: 'reason--offtopic',
  other: 'reason--other',
};

function wordText(word: Word): string {
  return word.kind === 'audioEvent' ? `[${word.text}]` : word.text;
}

/** The words of a run joined as they were spoken; spacing entries carry their own spaces. */
function runText(run: Run): string {
  let out = '';
  for (const word of run.words) {
    if (word.kind === 'spacing') {
      out += word.text === '' ? ' ' : word.text;
      continue;
    }
    if (out !== '' && !/\s$/.test(out)) out += ' ';
    out += wordText(word);
  }
  return out.trim();
}

function CutRun({ run, cut }: { run: Run; cut: Cut }) {
  const reason = reasonOf(cut);
  const first = run.words[0]!;
  const last = run.words[run.words.length - 1]!;
  const seconds = Math.max(0, last.end - first.start);
  const words = runText(run);
  const tooltip = `${reasonName(reason)} · ${seconds.toFixed(1)} s`;
  return (
    <span className={`cut-run ${REASON_CLASS[reason]}`} title={tooltip} data-testid="cut-run" data-reason={reason}>
      <span className="cut-run__head">
        <span className="reason-mark" aria-hidden />
        <span className="cut-run__reason">{reasonName(reason)}</span>
      </span>
      <s className="cut-run__words">{words === '' ? `${seconds.toFixed(1)} s` : words}</s>
      {cut.note && <span className="cut-run__note">{cut.note}</span>}
    </span>
  );
}

/** The transcript in paragraphs with every cut marked by its reason. */
export function TranscriptView({ words, cuts }: { words: readonly Word[]; cuts: readonly Cut[] }) {
  const [mode, setMode] = useState<'all' | 'kept'>('all');
  const all = useMemo(() => paragraphs(words, cuts), [words, cuts]);
  const shown = mode === 'kept' ? onlyKept(all) : all;
  const removed = useMemo(() => removedTime(words, cuts), [words, cuts]);
  return (
    <div className="transcript" data-testid="transcript">
      <div className="transcript__bar">
        <Segmented<'all' | 'kept'>
          label={text('autoedit.transcript.view')}
          value={mode}
          onChange={setMode}
          items={[
            { value: 'all', label: text('autoedit.transcript.everything') },
            { value: 'kept', label: text('autoedit.transcript.kept') },
          ]}
        />
        {cuts.length > 0 && (
          <ul className="transcript__legend" data-testid="transcript-legend">
            {[...removed.byReason.entries()].map(([reason, entry]) => (
              <li key={reason} className={REASON_CLASS[reason]}>
                <span className="reason-mark" aria-hidden />
                {reasonName(reason)} {entry.count}× {entry.seconds.toFixed(1)} s
              </li>
            ))}
          </ul>
        )}
      </div>
      {shown.map((paragraph, at) => (
        <p key={`${paragraph.start}-${at}`} className="transcript__paragraph" data-testid="transcript-paragraph">
          <span className="transcript__time">{clockTenths(paragraph.start)}</span>
          {paragraph.runs.map((run, k) =>
            run.cut ? (
              <CutRun key={k} run={run} cut={run.cut} />
            ) : (
              <span key={k} className="kept-run">
                {runText(run)}{' '}
              </span>
            ),
          )}
        </p>
      ))}
    </div>
  );
}
