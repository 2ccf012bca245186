// Type declarations of tamsel.js, the page-side client of the Tamsel print agent.

/** The port the agent listens on unless its user chose another (47838). */
export declare const DEFAULT_PORT: number;

/** Why a call failed. */
export type TamselErrorCode =
  /** Nothing answers on the agent's address: the agent is not running. */
  | "not-running"
  /** The browser's local-network permission for this page was denied. */
  | "permission-denied"
  /** The agent runs but does not allow this page's origin. */
  | "origin-refused"
  /** The agent has no room for one more command now; try again shortly. */
  | "busy"
  /** The agent did not answer, or the job did not end, in time. */
  | "timeout"
  /** A document, printer, tray, duplex mode or number of copies the call cannot use. */
  | "invalid-argument"
  /** PRINT was refused or failed; the message is the agent's. */
  | "print-failed"
  /** No file or directory at the path. */
  | "not-found"
  | "not-a-directory"
  | "is-a-directory"
  /** A command answered "Code" "1"; the message is the agent's. */
  | "command-failed"
  /** The agent answered something this client does not understand. */
  | "bad-reply";

/** A reply as the agent sent it, for showing or logging. */
export interface RawReply {
  command: string;
  status: number;
  headers: Headers;
  /** The body as text (for text and JSON replies). */
  text?: string;
  /** The parsed body of a JSON reply. */
  json?: unknown;
  /** The body of a download. */
  body?: Blob | ArrayBuffer;
}

export declare class TamselError extends Error {
  readonly name: "TamselError";
  readonly code: TamselErrorCode;
  /** The reply that carried the failure, when there was one. */
  readonly reply?: RawReply;
}

export interface ConnectOptions {
  /** The agent's port; DEFAULT_PORT when not given. */
  port?: number;
  /** The agent's address; "127.0.0.1" when not given. */
  host?: string;
  /** Milliseconds each request may take; 30000 when not given. */
  timeout?: number;
  /** Called with every reply, before it is interpreted. */
  onReply?: (reply: RawReply) => void;
}

export type PrinterState = "idle" | "printing" | "stopped";
export type JobState =
  | "pending" | "held" | "processing" | "stopped" | "canceled" | "aborted" | "completed";

export interface Printer {
  /** Exactly the name print() takes. */
  name: string;
  description: string;
  location: string;
  colour: boolean;
  duplex: boolean;
  /** The trays, in the order PRINT numbers them from 1. */
  trays: string[];
  state: PrinterState;
  /** Why the printer is in its state, such as "media-empty" or "paused". */
  reasons: string[];
  acceptsPDF: boolean;
  isDefault: boolean;
}

export interface PrintOptions {
  /** The printer's name; the default printer when not given. */
  printer?: string;
  /** 1 when not given. */
  copies?: number;
  /** true when not given. */
  collate?: boolean;
  /** The printer's default when not given. */
  duplex?: "one-sided" | "long-edge" | "short-edge";
  /** A tray's name, or its number counting from 1; the printer's default when not given. */
  tray?: string | number;
}

export interface JobStatus {
  id: number;
  printer: string;
  state: JobState;
  /** Why the job is in its state, such as "job-printing" or "job-hold-until-specified". */
  reasons: string[];
  pagesPrinted: number;
  created: Date | null;
  /** When the job reached a final state; null until then. */
  completed: Date | null;
}

export interface DoneOptions {
  /** Milliseconds between two looks at the job; 1000 when not given. */
  interval?: number;
  /** Milliseconds to wait at most ("timeout" error after); no bound when not given. */
  timeout?: number;
  /** Called with the job's state at every look. */
  onUpdate?: (status: JobStatus) => void;
  /** Stops waiting (the promise rejects with the signal's reason). */
  signal?: AbortSignal;
}

export interface PrintJob {
  readonly id: number;
  status(): Promise<JobStatus>;
  cancel(): Promise<JobStatus>;
  /** Resolves once the job is completed, canceled or aborted, with that state. */
  done(options?: DoneOptions): Promise<JobStatus>;
}

export interface DirectoryEntry {
  name: string;
  path: string;
  isDirectory: boolean;
}

export interface Agent {
  /** The agent's address, such as "http://127.0.0.1:47838". */
  readonly url: string;
  status(): Promise<{ status: string; version: string }>;
  version(): Promise<string>;
  printers(): Promise<Printer[]>;
  /** Prints a PDF: a Blob or bytes go as they are, text must be Base64 (a data: URL too). */
  print(pdf: Blob | ArrayBuffer | ArrayBufferView | string, options?: PrintOptions):
    Promise<PrintJob>;
  /** The entries of a directory that are not hidden; "..." is the root. */
  listDirectory(path: string): Promise<DirectoryEntry[]>;
  /** A file's content with its name. */
  download(path: string): Promise<File>;
  jobStatus(id: number): Promise<JobStatus>;
  cancelJob(id: number): Promise<JobStatus>;
}

/** Connects to the agent and checks that it answers; rejects with a TamselError otherwise. */
export declare function connect(options?: ConnectOptions): Promise<Agent>;

export declare const Tamsel: {
  connect: typeof connect;
  DEFAULT_PORT: number;
  TamselError: typeof TamselError;
};
