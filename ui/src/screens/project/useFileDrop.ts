import { useEffect, useRef, useState } from 'react';
import {
  hasCoreBridge,
  insideWindowShell,
  onWindowDrag,
  subscribeWhileOpen,
  type WindowDragPayload,
} from '../../commands';

function pathsOf(payload: WindowDragPayload | null | undefined): string[] {
  return Array.isArray(payload?.paths)
    ? payload.paths.filter((p): p is string => typeof p === 'string')
    : [];
}

/** Local paths from a "text/uri-list" of file URIs (comment lines and other schemes skipped). */
export function pathsFromUriList(list: string): string[] {
  const out: string[] = [];
  for (const raw of list.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    let url: URL;
    try {
      url = new URL(line);
    } catch {
      continue;
    }
    if (url.protocol !== 'file:' || (url.host !== '' && url.host !== 'localhost')) continue;
    try {
      out.push(decodeURIComponent(url.pathname));
    } catch {
      // A broken escape names no file.
    }
  }
  return out;
}

/**
 * Files dropped onto the window while a screen is open. Inside the desktop window the shell
 * takes the drop and reports paths as "drag://…" events; a page served to a browser reads
 * the file URIs of the drop itself (the browser never gives it paths otherwise). `unplaced`
 * counts the files of a browser drop that came without a location (from the browser's own file
 * picker or another page): the core cannot open them, and the screen says what works instead.
 */
export function useFileDrop(onDrop: (paths: string[], unplaced: number) => void): {
  hovering: boolean;
  error: string | null;
} {
  const [hovering, setHovering] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const dropRef = useRef(onDrop);
  useEffect(() => {
    dropRef.current = onDrop;
  });

  useEffect(() => {
    if (!hasCoreBridge()) return;
    if (insideWindowShell()) {
      const failed = (err: string) => setError(err);
      const stops = [
        subscribeWhileOpen(
          onWindowDrag('drag://enter', () => setHovering(true)),
          failed,
        ),
        subscribeWhileOpen(
          onWindowDrag('drag://over', () => setHovering(true)),
          failed,
        ),
        subscribeWhileOpen(
          onWindowDrag('drag://leave', () => setHovering(false)),
          failed,
        ),
        subscribeWhileOpen(
          onWindowDrag('drag://drop', (payload) => {
            setHovering(false);
            dropRef.current(pathsOf(payload), 0);
          }),
          failed,
        ),
      ];
      return () => stops.forEach((stop) => stop());
    }
    let depth = 0;
    const carriesFiles = (event: DragEvent) => {
      const types = event.dataTransfer?.types ?? [];
      return [...types].some((t) => t === 'Files' || t === 'text/uri-list');
    };
    const onEnter = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      depth += 1;
      setHovering(true);
    };
    const onOver = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    };
    const onLeave = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setHovering(false);
    };
    const onDropEvent = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth = 0;
      setHovering(false);
      const paths = pathsFromUriList(event.dataTransfer?.getData('text/uri-list') ?? '');
      const files = event.dataTransfer?.files.length ?? 0;
      dropRef.current(paths, paths.length === 0 ? files : 0);
    };
    window.addEventListener('dragenter', onEnter);
    window.addEventListener('dragover', onOver);
    window.addEventListener('dragleave', onLeave);
    window.addEventListener('drop', onDropEvent);
    return () => {
      window.removeEventListener('dragenter', onEnter);
      window.removeEventListener('dragover', onOver);
      window.removeEventListener('dragleave', onLeave);
      window.removeEventListener('drop', onDropEvent);
    };
  }, []);

  return { hovering, error };
}
