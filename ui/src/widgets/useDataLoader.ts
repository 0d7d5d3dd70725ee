import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../errors';

/** What a screen's loader exposes. */
export interface DataLoader<T> {
  data: T | null;
  error: string | null;
  loading: boolean;
  reload: () => void;
}

interface Answer<T> {
  request: string | null;
  data: T | null;
  error: string | null;
}

/**
 * Runs `load` when the screen opens (and again on `reload` or when `deps` change). Only the
 * newest call's answer is used, and answers that arrive after the screen closed are dropped.
 */
export function useDataLoader<T>(load: () => Promise<T>, deps: readonly unknown[] = []): DataLoader<T> {
  const [round, setRound] = useState(0);
  const [answer, setAnswer] = useState<Answer<T>>({ request: null, data: null, error: null });
  const loadRef = useRef(load);
  useEffect(() => {
    loadRef.current = load;
  });
  // One key per request: the loader is loading until the answer to this very request comes.
  // The dependencies are ids and flags, so their text forms tell requests apart.
  const request = JSON.stringify([round, ...deps.map((d) => (d === undefined ? null : String(d)))]);

  useEffect(() => {
    let live = true;
    loadRef.current().then(
      (data) => live && setAnswer({ request, data, error: null }),
      (err: unknown) => live && setAnswer((old) => ({ request, data: old.data, error: errorText(err) })),
    );
    return () => {
      live = false;
    };
  }, [request]);

  const reload = useCallback(() => setRound((n) => n + 1), []);
  return { data: answer.data, error: answer.error, loading: answer.request !== request, reload };
}
