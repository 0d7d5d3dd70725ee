// @vitest-environment happy-dom
// The AI Cut screens over a scripted core: the list's failure cards, the step retry and the
// transcript view.
import { act } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../bridge';
import { scriptedCore, type Handler } from '../../bridge/testing';
import { useJobsStore } from '../../stores';
import { cleanup, click, flush, render } from '../../testing/render';
import { AutoEditStartScreen } from './AutoEditStartScreen';
import { AutoEditViewScreen } from './AutoEditViewScreen';
import { ESTIMATE_DELAY_MS } from './SharedParts';

vi.setConfig({ testTimeout: 30_000 });

const $ = (s: string) => document.querySelector(s);
const $$ = (s: string) => [...document.querySelectorAll(s)];
const buttons = (label: string) => $$('button').filter((b) => b.textContent?.trim() === label) as HTMLButtonElement[];

function core(overrides: Record<string, Handler>) {
  return scriptedCore({ autoedit_styles: () => [], list_jobs: () => [], ...overrides });
}

async function open(path: string) {
  await render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/autoedit" element={<AutoEditStartScreen />} />
        <Route path="/autoedit/:autoeditId" element={<AutoEditViewScreen />} />
      </Routes>
    </MemoryRouter>,
  );
  await flush();
  await flush();
}

beforeEach(() => {
  localStorage.clear();
  useJobsStore.setState({ jobs: {}, loaded: true, error: null });
});
afterEach(async () => {
  await cleanup();
  setTransport(null);
});

describe('the list of edits', () => {
  it('says AI Cut is not connected when the router does not know the command', async () => {
    setTransport(core({ autoedit_list: () => Promise.reject('Command autoedit_list not found') }).transport);
    await open('/autoedit');
    const list = $('[data-testid="edit-list"]')!;
    expect(list.textContent).toContain('The list will appear once AI Cut is connected.');
    expect(buttons('Refresh')).toHaveLength(0);
    expect(list.querySelector('[role="alert"]')).toBeNull();
    expect($('[data-testid="not-connected"]')!.textContent).toContain('This part is still being finished');
  });

  it('shows any other failure in an error card with the core\'s text and "Try again"', async () => {
    let calls = 0;
    const text = 'The command autoedit_list is not available yet (AI edit is not part of this build).';
    setTransport(
      core({
        autoedit_list: () => {
          calls += 1;
          return calls === 1 ? Promise.reject(text) : [];
        },
      }).transport,
    );
    await open('/autoedit');
    const card = $('[data-testid="edit-list"] [role="alert"]')!;
    expect(card.textContent).toContain('Could not load the list');
    expect(card.textContent).toContain(text);
    expect($('[data-testid="not-connected"]')).toBeNull();
    await click(buttons('Try again')[0]!);
    await flush();
    expect($('[data-testid="edit-list"]')!.textContent).toContain('No edits yet. The first one will appear here.');
  });

  it('shows "Queued" on a row whose run waits for a worker, and the step once one works on it', async () => {
    const row = (id: string, jobStatus: string | null) => ({
      id,
      title: `Edit ${id}`,
      createdAt: id === 'a' ? 1_700_000_000 : 1_700_000_100,
      status: 'running',
      stage: 'transcribe',
      sourcePath: `/v/${id}.mp4`,
      sourceDuration: 60,
      aspect: '9:16',
      costUsd: 0,
      jobStatus,
    });
    setTransport(
      core({ autoedit_list: () => [row('a', 'queued'), row('b', 'running')] }).transport,
    );
    await open('/autoedit');
    const rows = $$('[data-testid="edit-row"]');
    expect(rows).toHaveLength(2);
    const statusOf = (title: string) =>
      rows
        .find((r) => r.textContent?.includes(title))!
        .querySelector('.edit-row__status')!
        .textContent!.trim();
    expect(statusOf('Edit a')).toBe('Queued');
    expect(statusOf('Edit b')).not.toBe('Queued');
    expect(statusOf('Edit b')).not.toBe('');
    expect(
      rows.find((r) => r.textContent?.includes('Edit a'))!.querySelector('.edit-row__running'),
    ).toBeNull();
  });
});

const words = [
  { i: 0, text: 'Um', start: 0, end: 0.3, kind: 'word' },
  { i: 1, text: 'hello', start: 0.4, end: 0.8, kind: 'word' },
  { i: 2, text: 'Again', start: 4, end: 4.5, kind: 'word' },
];

describe('one edit', () => {
  it('offers "Try again from this step" only on the failed render step', async () => {
    const runs: unknown[] = [];
    setTransport(
      core({
        autoedit_get: () => ({
          id: 'e1',
          status: 'error',
          stage: 'render',
          error: 'Render failed',
          source: { path: '/v/talk.mp4', duration: 12, width: 320, height: 180 },
          options: { aspect: '9:16' },
          stages: [
            ...['ingest', 'clean_audio', 'transcribe', 'analyze', 'plan', 'build'].map((stage) => ({ stage, status: 'done' })),
            { stage: 'render', status: 'failed', error: 'FFmpeg failed: x' },
          ],
        }),
        autoedit_run: (args) => {
          runs.push(args.fromStage);
          return 'job-2';
        },
      }).transport,
    );
    await open('/autoedit/e1');
    const retry = buttons('Try again from this step');
    expect(retry).toHaveLength(1);
    expect(retry[0]!.closest('[data-testid="step"]')?.getAttribute('data-stage')).toBe('render');
    expect($('[data-testid="progress-headline"]')!.textContent).toBe('The edit stopped at “Render”');
    await click(retry[0]!);
    await flush();
    expect(runs).toEqual(['render']);
  });

  it('prices a re-edit with the new settings before it starts', async () => {
    const asked: unknown[] = [];
    setTransport(
      core({
        autoedit_get: () => ({
          id: 'e3',
          status: 'done',
          source: { path: '/v/talk.mp4', duration: 120 },
          range: { start: 10, end: 70 },
          options: { aspect: '9:16', style: 'auto' },
          transcript: { words },
          plan: { cuts: [] },
        }),
        autoedit_estimate: (args) => {
          asked.push(args);
          return { usdMin: 0.03, usdMax: 0.12, usdExpected: 0.07 };
        },
      }).transport,
    );
    await open('/autoedit/e3');
    await click(buttons('Change settings and re-edit')[0]!);
    await act(async () => new Promise((done) => setTimeout(done, ESTIMATE_DELAY_MS + 50)));
    await flush();
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({ mediaPath: '/v/talk.mp4', range: { start: 10, end: 70 } });
    expect($('[data-testid="estimate"]')?.textContent).toBe('Estimated price≈ $0.070 ($0.030–0.12)');
  });

  it('marks cuts in the transcript and hides a paragraph of cut words under "Only what stayed"', async () => {
    setTransport(
      core({
        autoedit_get: () => ({
          id: 'e2',
          status: 'done',
          source: { path: '/v/talk.mp4', duration: 12 },
          options: { aspect: '9:16', style: 'auto' },
          transcript: { words },
          plan: { cuts: [{ fromWord: 0, toWord: 0, reason: 'filler' }, { fromWord: 2, toWord: 2, reason: 'retake', note: 'said twice' }] },
        }),
      }).transport,
    );
    await open('/autoedit/e2');
    expect($$('[data-testid="transcript-paragraph"]')).toHaveLength(2);
    expect($$('[data-testid="cut-run"]').map((c) => c.getAttribute('data-reason'))).toEqual(['filler', 'retake']);
    expect($('[data-testid="transcript-legend"]')!.textContent).toContain('repeated take 1× 0.5 s');
    expect($('[data-testid="result-figures"]')!.textContent).toContain('2 parts · 1 s');
    expect($('[data-testid="chosen-style"]')!.textContent).toBe('Style not reported');
    const kept = $$('[role="radio"]').find((b) => b.textContent === 'Only what stayed')!;
    await act(async () => (kept as HTMLElement).click());
    expect($$('[data-testid="transcript-paragraph"]')).toHaveLength(1);
    expect($$('[data-testid="cut-run"]')).toHaveLength(0);
  });
});

describe('the drop zone in a browser', () => {
  it('answers "Choose video" by pointing at its sentence, which it prints once', async () => {
    setTransport(core({ autoedit_list: () => [] }).transport);
    await open('/autoedit');
    const sentence =
      'In a browser, drag the video here from your file manager – the file dialog opens only in the ORVANTE app.';
    const times = () => document.body.textContent!.split(sentence).length - 1;
    expect(times()).toBe(1);
    expect($('[data-testid="video-drop-note"]')!.getAttribute('role')).toBeNull();
    await click($('[data-testid="video-drop"]'));
    expect(times()).toBe(1);
    expect($('[data-testid="video-drop-note"]')!.getAttribute('role')).toBe('status');
  });
});
