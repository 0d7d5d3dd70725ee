// The one editor store of the application: the production being edited, its saved and working
// timelines, the playhead, playback, zoom and the selection.
import { create } from 'zustand';
import type { Timeline } from '../../commands';
import {
  clampPps,
  discardEdits,
  editTimeline,
  initialEditorState,
  loadTimeline,
  markSaved,
  seekTo,
  type EditorState,
  type Selection,
} from './editorLogic';

export interface EditorStore extends EditorState {
  load: (productionId: string, timeline: Timeline) => void;
  edit: (change: (draft: Timeline) => void) => void;
  discard: () => void;
  markSaved: (timeline: Timeline) => void;
  seek: (t: number) => void;
  setPlaying: (playing: boolean) => void;
  setPps: (pps: number) => void;
  select: (selection: Selection | null) => void;
}

export const useEditorStore = create<EditorStore>((set) => ({
  ...initialEditorState,
  load: (productionId, timeline) => set((s) => loadTimeline(s, productionId, timeline)),
  edit: (change) => set((s) => editTimeline(s, change)),
  discard: () => set((s) => discardEdits(s)),
  markSaved: (timeline) => set((s) => markSaved(s, timeline)),
  seek: (t) => set((s) => seekTo(s, t)),
  setPlaying: (playing) => set({ playing }),
  setPps: (pps) => set({ pps: clampPps(pps) }),
  select: (selection) => set({ selection }),
}));
