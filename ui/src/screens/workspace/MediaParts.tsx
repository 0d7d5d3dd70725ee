// Small pieces the storyboard, voiceover and preview share: shot thumbnails, outside links
// and the motion catalogue's component titles.
import { useEffect, useState } from 'react';
import { getMotionCatalog, fileSrc, mediaSrc, openInBrowser } from '../../commands';
import { errorText } from '../../errors';
import { text } from '../../texts';
import { isWebLink } from './scriptLogic';
import { componentTitles } from './storyboardLogic';

const IMAGE_FILE = /\.(jpe?g|png|webp|bmp|gif|tiff?|heic)$/i;

/** Whether a local path names a picture rather than a video. */
export const isImagePath = (path: string) => IMAGE_FILE.test(path);

/** A still of a local video (its frame at 0.5 s) or the picture itself. */
export function FileThumb({
  path,
  kind,
  failedText,
  title,
}: {
  path: string;
  kind?: string;
  failedText: string;
  title?: string;
}) {
  const [failedPath, setFailedPath] = useState<string | null>(null);
  const setFailed = () => setFailedPath(path);
  if (failedPath === path)
    return (
      <span className="thumb thumb--failed" title={title}>
        {failedText}
      </span>
    );
  const picture = kind === 'image' || (kind !== 'video' && isImagePath(path));
  return picture ? (
    <img className="thumb" src={fileSrc(path)} alt="" title={title} onError={setFailed} />
  ) : (
    <video
      className="thumb"
      src={`${mediaSrc(path)}#t=0.5`}
      preload="metadata"
      muted
      title={title}
      onError={setFailed}
    />
  );
}

/** A preview picture from the web (a candidate's thumbnail); only http and https are loaded. */
export function WebThumb({
  url,
  noneText,
  failedText,
}: {
  url: unknown;
  noneText: string;
  failedText: string;
}) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  if (!isWebLink(url)) return <span className="thumb thumb--none">{noneText}</span>;
  if (failedUrl === url) return <span className="thumb thumb--failed">{failedText}</span>;
  return <img className="thumb" src={url} alt="" onError={() => setFailedUrl(url)} />;
}

/** A link to an outside page; only http and https addresses are opened, others show as text. */
export function WebLink({ url, label }: { url: unknown; label: string }) {
  const [error, setError] = useState<string | null>(null);
  if (!isWebLink(url)) return <span>{label}</span>;
  return (
    <span className="web-link">
      <a
        href={url}
        rel="noreferrer noopener"
        onClick={(event) => {
          event.preventDefault();
          openInBrowser(url).then(
            () => setError(null),
            (err: unknown) => setError(errorText(err)),
          );
        }}
      >
        {label}
      </a>
      {error !== null && (
        <span className="web-link__error" role="alert">
          {text('creatorWorkspace.sb.linkFailed', { error })}
        </span>
      )}
    </span>
  );
}

/** The motion catalogue, asked once while the application runs (again after a failure). */
let catalogOnce: Promise<Map<string, string>> | null = null;
export function useComponentTitles(): Map<string, string> {
  const [titles, setTitles] = useState<Map<string, string>>(new Map());
  useEffect(() => {
    let live = true;
    catalogOnce ??= getMotionCatalog().then(
      (entries) => componentTitles(Array.isArray(entries) ? entries : []),
      () => {
        catalogOnce = null;
        return new Map<string, string>();
      },
    );
    void catalogOnce.then((map) => live && setTitles(map));
    return () => {
      live = false;
    };
  }, []);
  return titles;
}
