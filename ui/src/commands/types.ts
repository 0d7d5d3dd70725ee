// The records that commands answer and events carry, as far as the interface reads them.
// Records that belong to screens not built yet are typed loosely as JSON objects.

/** A JSON object whose keys a screen reads as it needs them. */
export type JsonObject = Record<string, unknown>;

/** The life of a job. */
export type JobStatus =
  'queued' | 'preparing' | 'running' | 'paused' | 'completed' | 'failed' | 'cancelled';

/** Statuses of a job that still works or waits to work. */
export const ACTIVE_JOB_STATUSES: readonly JobStatus[] = [
  'queued',
  'preparing',
  'running',
  'paused',
];

/** Whether a job still works or waits to work. */
export function isActiveJob(job: Pick<Job, 'status'>): boolean {
  return ACTIVE_JOB_STATUSES.includes(job.status);
}

/** A background job as the jobs panel shows it and "job://update" carries it. */
export interface Job {
  id: string;
  kind: string;
  title: string;
  status: JobStatus;
  progress: number | null;
  message: string | null;
  error: string | null;
  projectId: string | null;
  mediaId: string | null;
  createdAt: string;
  startedAt: string | null;
  finishedAt: string | null;
}

/** One log line of a job. */
export interface JobLog {
  at: string;
  level: 'info' | 'warn' | 'error' | string;
  text: string;
}

/** A project row of Home. */
export interface ProjectSummary {
  id: string;
  name: string;
  mediaCount: number;
  totalDuration: number | null;
  coverThumbnail: string | null;
  updatedAt: string;
}

/** One imported media file. */
export interface MediaItem {
  id: string;
  projectId: string;
  path: string;
  fileName: string;
  status: 'pending' | 'ready' | 'error' | 'missing';
  error: string | null;
  durationSec: number | null;
  width: number | null;
  height: number | null;
  fps: number | null;
  videoCodec: string | null;
  audioCodec: string | null;
  videoStreams: number | null;
  audioStreams: number | null;
  bitRate: number | null;
  sizeBytes: number | null;
  thumbnailPath: string | null;
  createdAt: string;
}

/** The application settings record (only the keys the frame reads are named). */
export interface AppSettings extends JsonObject {
  language?: string | null;
  accent?: string | null;
  developerByok?: boolean | null;
}

/** The sign-in state of the cloud account. */
export interface CloudStatus {
  signedIn: boolean;
  developerByok?: boolean;
  developerByokAllowed?: boolean;
  cloudUrl?: string | null;
  webUrl?: string | null;
}

/** The signed-in user as the cloud reports it. */
export interface CloudUser {
  email?: string | null;
  displayName?: string | null;
  emailVerified?: boolean | null;
  role?: string | null;
  createdAt?: string | null;
}

/** The credit balance, in credits. */
export interface Wallet {
  available?: number | null;
  reserved?: number | null;
  lifetimeConsumed?: number | null;
}

/** The answer of GET /v1/me. */
export interface CloudProfile {
  user: CloudUser | null;
  wallet: Wallet | null;
}

/** The answer of the e-mail code start. */
export interface AuthStart {
  requestId: string;
  pollToken: string;
  expiresAt: string;
}

/** The answer of the e-mail code check: "ok" carries the signed-in account. */
export interface AuthVerify {
  status: string;
  account?: { user?: CloudUser | null } | null;
  isNewAccount?: boolean;
}

/** The result of checking one tool program. */
export interface ToolStatus {
  found: boolean;
  path: string;
  version: string | null;
}

/** The system report of the settings screens. */
export interface SystemReport {
  os: string;
  ffmpeg: ToolStatus;
  ffprobe: ToolStatus;
  python: string | null;
  gpus: { name: string; vramBytes: number | null }[];
  hwEncoders: string[];
  cpuThreads: number;
  /** The logical processors the studio's process may run on; missing from older cores. */
  usableThreads?: number;
  totalMemoryBytes: number;
  appDataDir: string;
  diskFreeBytes: number | null;
}

/** Whether a provider key is stored (developer mode). */
export interface ProviderKeyStatus {
  provider: string;
  hasKey: boolean;
}

/** The measured cost of one production. */
export interface JobCost {
  productionId: string;
  usd: number;
  voiceUsd: number;
  measured: boolean;
}

/** The local cost estimate of a video. */
export interface CostEstimate {
  usdLow: number;
  usdHigh: number;
  minutes: number;
  minutesLow: number;
  minutesHigh: number;
  breakdown: { label: string; usd: number }[];
  /** With a `sampleText` in the settings: what the chosen voice speaking it costs. */
  voiceSampleUsd?: number;
}

export type Production = JsonObject;
export type ProductionSummary = JsonObject;
/** A record outside a production that uses its renders: a project, an AI edit or a Clipper project. */
export interface RenderUser {
  kind: 'project' | 'autoedit' | 'clipper';
  id: string;
  name: string;
}
export type EditResult = JsonObject;
export type StylePreset = JsonObject;
export type VideoType = JsonObject;
export type VoiceInfo = JsonObject;
export type Reference = JsonObject;
export type RefInput = {
  styleId: string | null;
  videoType: string | null;
  editNotes: string | null;
};
export type AssetCandidate = JsonObject;
export type Script = JsonObject;
export type Timeline = JsonObject;
export type AutoEdit = JsonObject;
export type AutoEditListItem = JsonObject;
export type AutoEditOptions = JsonObject;
export type SourceRange = JsonObject;
export type ClipperProject = JsonObject;
export type ClipperOptions = JsonObject;
export type FixPlan = JsonObject;
