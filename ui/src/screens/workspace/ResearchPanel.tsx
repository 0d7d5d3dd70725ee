// The research panel: the researched summary, angle and hooks, conflicts, facts and their
// sources, with a source highlighted across both tables.
import { useEffect, useRef, useState } from 'react';
import { ExternalLink } from 'lucide-react';
import { openInBrowser, type JsonObject } from '../../commands';
import { errorText } from '../../errors';
import { text } from '../../texts';
import { Badge, Button, ErrorBox, SectionHeader } from '../../widgets';
import { isWebLink, splitAngle } from './scriptLogic';
import { OutdatedNote, StageNotice, useWorkspace } from './StageParts';

interface Fact {
  text: string;
  confidence: string;
  sources: number[];
}

interface Source {
  n: number;
  title: string;
  publisher: string | null;
  url: string;
}

function facts(research: JsonObject): Fact[] {
  const list = Array.isArray(research.facts) ? (research.facts as JsonObject[]) : [];
  return list.map((f) => ({
    text: typeof f?.text === 'string' ? f.text : '',
    confidence: typeof f?.confidence === 'string' ? f.confidence : 'uncertain',
    sources: Array.isArray(f?.sources)
      ? (f.sources as unknown[]).filter((n): n is number => typeof n === 'number')
      : [],
  }));
}

function sources(research: JsonObject): Source[] {
  const list = Array.isArray(research.sources) ? (research.sources as JsonObject[]) : [];
  return list.map((s, i) => ({
    n: typeof s?.n === 'number' ? s.n : i + 1,
    title: typeof s?.title === 'string' ? s.title : '',
    publisher: typeof s?.publisher === 'string' && s.publisher !== '' ? s.publisher : null,
    url: typeof s?.url === 'string' ? s.url : '',
  }));
}

const CONFIDENCE_TONE: Record<string, 'ok' | 'info' | 'warn'> = {
  confirmed: 'ok',
  likely: 'info',
  uncertain: 'warn',
};

export function ResearchPanel() {
  const { production } = useWorkspace();
  const [highlight, setHighlight] = useState<number | null>(null);
  const [openError, setOpenError] = useState<string | null>(null);
  const rows = useRef<Record<number, HTMLTableRowElement | null>>({});
  useEffect(() => {
    if (highlight !== null)
      rows.current[highlight]?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, [highlight]);

  const research = production.research as JsonObject | null | undefined;
  const settings = (production.settings ?? {}) as JsonObject;
  const depth = typeof settings.researchDepth === 'string' ? settings.researchDepth : 'quick';
  if (!research || typeof research !== 'object')
    return (
      <div className="research-panel" data-testid="research-panel">
        <StageNotice
          stage="research"
          skippedText={depth === 'none' ? text('creatorWorkspace.research.skipped') : undefined}
        />
      </div>
    );

  const toggle = (n: number) => setHighlight((current) => (current === n ? null : n));
  const { plain, hooks } = splitAngle(research.angle);
  const factList = facts(research);
  const sourceList = sources(research);
  const conflicts = Array.isArray(research.conflicts)
    ? (research.conflicts as unknown[]).filter((c): c is string => typeof c === 'string')
    : [];
  const method =
    typeof research.method === 'string' && research.method !== '' ? research.method : '–';
  const depthKey = `creatorWorkspace.research.depth.${depth}`;
  const open = (url: string) => {
    if (!isWebLink(url)) return;
    setOpenError(null);
    openInBrowser(url).catch((err: unknown) => setOpenError(errorText(err)));
  };

  return (
    <div className="research-panel" data-testid="research-panel">
      <OutdatedNote stage="research" />
      <section>
        <SectionHeader title={text('creatorWorkspace.research.summary')} />
        <p className="research-panel__summary selectable">{String(research.summary ?? '')}</p>
      </section>
      <section>
        <SectionHeader title={text('creatorWorkspace.research.angle')} />
        {plain.length > 0 && (
          <p className="research-panel__angle selectable" data-testid="research-angle">
            {plain.join('\n')}
          </p>
        )}
        {hooks.length > 0 && (
          <>
            <h4 className="research-panel__subhead">{text('creatorWorkspace.research.hooks')}</h4>
            <ul className="research-panel__hooks" data-testid="research-hooks">
              {hooks.map((hook, i) => (
                <li key={i}>{hook}</li>
              ))}
            </ul>
          </>
        )}
        <table className="research-panel__facts-table">
          <tbody>
            <tr>
              <th>{text('creatorWorkspace.research.method')}</th>
              <td>{method}</td>
            </tr>
            <tr>
              <th>{text('creatorWorkspace.research.depth')}</th>
              <td>{text(depthKey) === depthKey ? depth : text(depthKey)}</td>
            </tr>
            <tr>
              <th>{text('creatorWorkspace.research.counts')}</th>
              <td>
                {factList.length} / {sourceList.length}
              </td>
            </tr>
          </tbody>
        </table>
      </section>
      {conflicts.length > 0 && (
        <section>
          <SectionHeader
            title={text('creatorWorkspace.research.conflicts', { n: conflicts.length })}
          />
          <ol className="research-panel__conflicts">
            {conflicts.map((c, i) => (
              <li key={i}>{c}</li>
            ))}
          </ol>
        </section>
      )}
      <section>
        <SectionHeader title={text('creatorWorkspace.research.facts')} count={factList.length} />
        {factList.length === 0 ? (
          <p>{text('creatorWorkspace.research.noFacts')}</p>
        ) : (
          <table className="research-panel__table" data-testid="research-facts">
            <thead>
              <tr>
                <th>#</th>
                <th>{text('creatorWorkspace.research.claim')}</th>
                <th>{text('creatorWorkspace.research.confidence')}</th>
                <th>{text('creatorWorkspace.research.sourcesCol')}</th>
              </tr>
            </thead>
            <tbody>
              {factList.map((fact, i) => (
                <tr
                  key={i}
                  className={
                    highlight !== null && fact.sources.includes(highlight)
                      ? 'is-highlighted'
                      : undefined
                  }
                >
                  <td>{i + 1}</td>
                  <td className="selectable">{fact.text}</td>
                  <td>
                    <Badge tone={CONFIDENCE_TONE[fact.confidence] ?? 'warn'}>
                      {text(
                        `creatorWorkspace.research.${fact.confidence in CONFIDENCE_TONE ? fact.confidence : 'uncertain'}`,
                      )}
                    </Badge>
                  </td>
                  <td>
                    {fact.sources.length === 0
                      ? text('creatorWorkspace.research.noSource')
                      : fact.sources.map((n) => (
                          <button
                            key={n}
                            type="button"
                            className={`source-ref${highlight === n ? ' is-selected' : ''}`}
                            onClick={() => toggle(n)}
                          >
                            [{n}]
                          </button>
                        ))}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
      <section>
        <SectionHeader
          title={text('creatorWorkspace.research.sources')}
          count={sourceList.length}
        />
        {openError !== null && (
          <ErrorBox title={text('creatorWorkspace.research.openFailed')} error={openError} />
        )}
        {sourceList.length === 0 ? (
          <p>{text('creatorWorkspace.research.noSources')}</p>
        ) : (
          <table className="research-panel__table" data-testid="research-sources">
            <thead>
              <tr>
                <th />
                <th>{text('creatorWorkspace.research.title')}</th>
                <th>{text('creatorWorkspace.research.publisher')}</th>
                <th>{text('creatorWorkspace.research.url')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {sourceList.map((source) => (
                <tr
                  key={source.n}
                  ref={(el) => {
                    rows.current[source.n] = el;
                  }}
                  data-source={source.n}
                  className={highlight === source.n ? 'is-highlighted' : undefined}
                  onClick={() => toggle(source.n)}
                >
                  <td>[{source.n}]</td>
                  <td>{source.title}</td>
                  <td>{source.publisher ?? '–'}</td>
                  <td className="research-panel__url selectable">{source.url}</td>
                  <td>
                    {isWebLink(source.url) && (
                      <Button
                        size="sm"
                        variant="ghost"
                        icon={ExternalLink}
                        onClick={(e) => {
                          e.stopPropagation();
                          open(source.url);
                        }}
                      >
                        {text('creatorWorkspace.research.open')}
                      </Button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}
