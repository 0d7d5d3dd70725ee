import { describe, expect, it } from 'vitest';
import type { Job } from '../../commands';
import {
  ALL_STYLES,
  analysisJob,
  descriptionChanged,
  fileNames,
  filterReferences,
  measuredFigures,
  needsPolling,
  rowSubtitle,
  statusKey,
} from './referencesLogic';

const refs = [
  { id: 'a', styleId: '', status: 'done', title: 'Any', videoType: '' },
  { id: 'b', styleId: 'documentary', status: 'pending', title: 'Doc', videoType: 'history' },
  { id: 'c', styleId: 'gaming', status: 'failed', title: 'Game', videoType: '' },
];
const styles = [{ id: 'documentary', name: 'Modern Documentary' }];

describe('the style filter', () => {
  it.each([
    { filter: ALL_STYLES, ids: ['a', 'b', 'c'] },
    { filter: '', ids: ['a'] },
    { filter: 'documentary', ids: ['b'] },
    { filter: 'luxury', ids: [] },
  ])('"$filter" shows $ids', ({ filter, ids }) => {
    expect(filterReferences(refs, filter).map((r) => r.id)).toEqual(ids);
  });
});

describe('the list', () => {
  it.each([
    { statuses: ['done', 'failed'], poll: false },
    { statuses: ['done', 'pending'], poll: true },
    { statuses: ['analyzing'], poll: true },
    { statuses: [], poll: false },
  ])('polls for $statuses: $poll', ({ statuses, poll }) => {
    expect(needsPolling(statuses.map((status) => ({ status })))).toBe(poll);
  });

  it('names the style, or all styles, with the video type', () => {
    expect(rowSubtitle(refs[0]!, styles, 'All styles')).toBe('All styles');
    expect(rowSubtitle(refs[1]!, styles, 'All styles')).toBe('Modern Documentary · history');
    expect(rowSubtitle(refs[2]!, styles, 'All styles')).toBe('gaming');
    expect(statusKey('analyzing')).toBe('references.status.analyzing');
    expect(statusKey('weird')).toBe('references.status.pending');
    expect(fileNames(['/v/one.mp4', 'C:\\clips\\two.mov'])).toBe('one.mp4, two.mov');
  });

  it('knows when the description differs from the stored one', () => {
    const stored = { videoType: 'story', editNotes: 'calm' };
    expect(descriptionChanged(stored, 'story', 'calm')).toBe(false);
    expect(descriptionChanged(stored, 'story ', 'calm')).toBe(true);
    expect(descriptionChanged(stored, 'story', '')).toBe(true);
    expect(descriptionChanged({}, '', '')).toBe(false);
  });

  it('shows the measured figures in their units', () => {
    expect(
      measuredFigures({
        durationSec: 61.6,
        avgShotSec: 2.46,
        cutsPerMin: 24.4,
        pauses: 7,
        avgPauseSec: 0.456,
        loudnessLufs: -14.04,
        silenceRatio: 0.126,
      }),
    ).toEqual({
      duration: '62 s',
      avgShot: '2.5 s',
      cutsPerMin: '24.4',
      pauses: '7×',
      avgPause: '0.46',
      loudness: '-14.0 LUFS',
      silence: '13',
    });
  });

  it('finds the active analysis job by the end of its title', () => {
    const job = (id: string, title: string, status: Job['status'], kind = 'reference_analyze') =>
      ({ id, title, status, kind }) as Job;
    const jobs = [
      job('1', 'Reference analysis: Doc', 'completed'),
      job('2', 'Export: Doc', 'running', 'export'),
      job('3', 'Reference analysis: Doc', 'running'),
    ];
    expect(analysisJob(jobs, 'Doc')?.id).toBe('3');
    expect(analysisJob(jobs, 'Other')).toBeNull();
    expect(analysisJob(jobs, '')).toBeNull();
  });
});
