// The page-side client of the Tamsel print agent: list the printers, print PDF documents and
// follow their jobs, browse and download local files. No dependencies; every call returns a
// promise, and every failure is a TamselError with a code and the agent's own message.
//
//   import { Tamsel } from "http://127.0.0.1:47838/tamsel.js";
//   const agent = await Tamsel.connect();
//   const job = await agent.print(pdfBlob, { printer: "Office", copies: 2 });
//   const status = await job.done();

/** The port the agent listens on unless its user chose another. */
export const DEFAULT_PORT = 47838;

const COMMAND_PATH = "/QVTPrinterServer";
const FINAL_JOB_STATES = new Set(["completed", "canceled", "aborted"]);
const DUPLEX_MODES = { "one-sided": 1, "long-edge": 2, "short-edge": 3 };

/** What went wrong, as `code`, with the agent's message (or the browser's) as `message`. */
export class TamselError extends Error {
  constructor(code, message, { reply, cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = "TamselError";
    this.code = code;
    this.reply = reply;
  }
}

/** Connects to the agent on this computer; see tamsel.d.ts for the options. */
export async function connect(options = {}) {
  const agent = new Agent(options);
  await agent.status();
  return agent;
}

export const Tamsel = { connect, DEFAULT_PORT, TamselError };

class Agent {
  constructor({ port = DEFAULT_PORT, host = "127.0.0.1", timeout = 30000, onReply } = {}) {
    this.url = `http://${host.includes(":") ? `[${host}]` : host}:${port}`;
    this.timeout = timeout;
    this.onReply = onReply;
  }

  /** The status probe: { status: "running", version }. */
  async status() {
    const reply = await this.request("ServerStatus", `${COMMAND_PATH}?command=ServerStatus`);
    const data = checkedJson(reply, "ServerStatus").Data;
    return { status: data.Status, version: data.Version };
  }

  /** The agent's version. */
  async version() {
    return textAfter(await this.command("VERSION"), "VERSION:");
  }

  /** The printers, in the printing system's order. */
  async printers() {
    const data = checkedJson(await this.command("PRINTERINFO"), "PRINTERINFO").Data;
    return data.map((p) => ({
      name: p.Name,
      description: p.Description,
      location: p.Location,
      colour: p.Colour,
      duplex: p.Duplex,
      trays: p.Trays,
      state: p.State,
      reasons: p.Reasons,
      acceptsPDF: p.AcceptsPDF,
      isDefault: p.IsDefault,
    }));
  }

  /** Prints a PDF (Blob, ArrayBuffer, typed array or Base64 text); resolves to its job. */
  async print(pdf, options = {}) {
    const printers = await this.printers();
    const printer = options.printer === undefined
      ? printers.find((p) => p.isDefault)
      : printers.find((p) => p.name === options.printer);
    if (!printer) {
      throw new TamselError("invalid-argument", options.printer === undefined
        ? "No printer was named and this computer has no default printer"
        : `No printer named "${options.printer}"`);
    }
    const fields = {
      command: "PRINT",
      PrintParam: printParam(printer, options),
      PrintFile: typeof pdf === "string" ? pdf : pdfBlob(pdf),
    };
    const reply = await this.command(fields);
    const outcome = textAfter(reply, "PRINT:");
    if (outcome !== "OK") {
      throw new TamselError(reply.status === 503 || /busy/.test(outcome) ? "busy" : "print-failed",
        outcome, { reply });
    }
    const id = Number(reply.headers.get("QVTJobId"));
    if (!Number.isInteger(id) || id <= 0) {
      throw new TamselError("bad-reply", "The agent queued the job but did not name it", { reply });
    }
    return new PrintJob(this, id);
  }

  /** The entries of a directory ("..." is the root) that are not hidden. */
  async listDirectory(path) {
    const reply = await this.command({ command: "GETFS", Path: path });
    if (reply.status !== 200) {
      throw new TamselError("command-failed", `The agent could not read ${path}`, { reply });
    }
    if (!isJson(reply)) {
      throw new TamselError("not-a-directory", `${path} is a file, not a directory`, { reply });
    }
    const data = checkedJson(reply, "GETFS", "not-found").Data;
    return (data.FS || []).map((e) => ({ name: e.Name, path: e.Path, isDirectory: e.Type === "D" }));
  }

  /** A file's content, as a File (a Blob with its name). */
  async download(path) {
    const reply = await this.command({ command: "GETFS", Path: path }, { binary: true });
    if (isJson(reply)) {
      reply.json = JSON.parse(new TextDecoder().decode(reply.body));
      checkedJson(reply, "GETFS", "not-found");
      throw new TamselError("is-a-directory", `${path} is a directory, not a file`, { reply });
    }
    if (reply.status !== 200) {
      throw new TamselError("command-failed", `The agent could not send ${path}`, { reply });
    }
    const name = fileName(reply.headers) || path.split("/").pop();
    const type = reply.headers.get("Content-Type") || "application/octet-stream";
    return new File([reply.body], name, { type });
  }

  /** The state of a job this agent printed. */
  async jobStatus(id) {
    return jobStatus(checkedJson(await this.command({ command: "JOBSTATUS", JobId: String(id) }),
      "JOBSTATUS").Data);
  }

  /** Cancels a job this agent printed; resolves to its state after the cancel. */
  async cancelJob(id) {
    return jobStatus(checkedJson(await this.command({ command: "CANCEL", JobId: String(id) }),
      "CANCEL").Data);
  }

  // A POST of the fields: multipart when a field is a Blob, else a URL-encoded form.
  async command(fields, { binary = false } = {}) {
    if (typeof fields === "string") {
      fields = { command: fields };
    }
    let body;
    if (Object.values(fields).some((value) => value instanceof Blob)) {
      body = new FormData();
      // A File goes with its own name, which names the print job; a bare Blob goes without
      // one, and the agent names the job itself.
      for (const [name, value] of Object.entries(fields)) {
        body.append(name, value);
      }
    } else {
      body = new URLSearchParams(fields);
    }
    return this.request(fields.command, COMMAND_PATH, { method: "POST", body }, binary);
  }

  async request(label, target, init = {}, binary = false) {
    const url = this.url + target;
    const signal = AbortSignal.timeout(this.timeout);
    let response;
    try {
      response = await fetch(url, { ...init, signal, cache: "no-store" });
    } catch (error) {
      throw await unreachable(url, error);
    }
    const reply = { command: label, status: response.status, headers: response.headers };
    if (binary && !isJson(reply)) {
      reply.body = await response.blob();
    } else if (binary) {
      reply.body = await response.arrayBuffer();
    } else {
      reply.text = await response.text();
      if (isJson(reply)) {
        try {
          reply.json = JSON.parse(reply.text);
        } catch (cause) {
          throw new TamselError("bad-reply", "The agent's reply is not valid JSON", { reply, cause });
        }
      }
    }
    if (this.onReply) {
      this.onReply(reply);
    }
    if (response.status === 403) {
      throw new TamselError("origin-refused", reply.text || "The agent does not allow this page",
        { reply });
    }
    if (response.status === 503) {
      throw new TamselError("busy", reply.text || "The agent is busy; try again", { reply });
    }
    return reply;
  }
}

class PrintJob {
  constructor(agent, id) {
    this.agent = agent;
    this.id = id;
  }

  /** The job's state now. */
  status() {
    return this.agent.jobStatus(this.id);
  }

  /** Cancels the job. */
  cancel() {
    return this.agent.cancelJob(this.id);
  }

  /** Polls the job until it is completed, canceled or aborted; resolves to that state. */
  async done({ interval = 1000, timeout = Infinity, onUpdate, signal } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const status = await this.status();
      if (onUpdate) {
        onUpdate(status);
      }
      if (FINAL_JOB_STATES.has(status.state)) {
        return status;
      }
      if (Date.now() + interval > end) {
        throw new TamselError("timeout", `Job ${this.id} is still ${status.state}`);
      }
      await sleep(interval, signal);
    }
  }
}

// Why a fetch failed: a browser tells nothing, so ask what it may tell. A denied local-network
// permission is visible to the page; an agent that refuses this origin still answers a request
// that does not read the reply, while an agent that is not running answers nothing.
async function unreachable(url, error) {
  if (error && (error.name === "TimeoutError" || error.name === "AbortError")) {
    return new TamselError("timeout", "The agent did not answer in time", { cause: error });
  }
  for (const name of ["local-network-access", "loopback-network"]) {
    try {
      const permission = await navigator.permissions.query({ name });
      if (permission.state === "denied") {
        return new TamselError("permission-denied",
          "The browser was told not to let this page reach programs on this computer",
          { cause: error });
      }
      break;
    } catch {
      // This browser has no such permission.
    }
  }
  try {
    await fetch(url, { mode: "no-cors", cache: "no-store", signal: AbortSignal.timeout(5000) });
  } catch {
    return new TamselError("not-running", "The Tamsel agent is not running on this computer",
      { cause: error });
  }
  return new TamselError("origin-refused",
    `The Tamsel agent does not allow ${globalThis.location ? globalThis.location.origin : "this page"}`,
    { cause: error });
}

function isJson(reply) {
  return (reply.headers.get("Content-Type") || "").startsWith("application/json");
}

function checkedJson(reply, command, failureCode = "command-failed") {
  if (!reply.json) {
    throw new TamselError("bad-reply", `${command}: the agent answered ${reply.status} ` +
      `without JSON${reply.text ? `: ${reply.text}` : ""}`, { reply });
  }
  if (reply.json.Code !== "0") {
    throw new TamselError(failureCode, reply.json.Msg || `${command} failed`, { reply });
  }
  return reply.json;
}

function textAfter(reply, prefix) {
  if (reply.status !== 200 || typeof reply.text !== "string" || !reply.text.startsWith(prefix)) {
    throw new TamselError("bad-reply", `Unexpected reply ${reply.status}: ${reply.text || ""}`,
      { reply });
  }
  return reply.text.slice(prefix.length);
}

function pdfBlob(pdf) {
  if (pdf instanceof Blob) {
    return pdf;
  }
  if (pdf instanceof ArrayBuffer || ArrayBuffer.isView(pdf)) {
    return new Blob([pdf], { type: "application/pdf" });
  }
  throw new TamselError("invalid-argument",
    "A document is a Blob, an ArrayBuffer, a typed array or Base64 text");
}

// The agent's settings line: printer, -, switch, copies, -, collation, tray, duplex, switch.
function printParam(printer, { copies = 1, collate = true, duplex, tray } = {}) {
  if (!Number.isInteger(copies) || copies < 1) {
    throw new TamselError("invalid-argument", `${copies} is not a number of copies`);
  }
  let duplexMode = 0;
  if (duplex !== undefined) {
    duplexMode = DUPLEX_MODES[duplex];
    if (!duplexMode) {
      throw new TamselError("invalid-argument",
        `Duplex is one of ${Object.keys(DUPLEX_MODES).join(", ")}, not ${duplex}`);
    }
  }
  let trayNumber = -1;
  if (tray !== undefined) {
    trayNumber = typeof tray === "number" ? tray : printer.trays.indexOf(tray) + 1;
    if (!Number.isInteger(trayNumber) || trayNumber < 1 || trayNumber > printer.trays.length) {
      throw new TamselError("invalid-argument", `Printer "${printer.name}" has no tray ${tray}`);
    }
  }
  return [`PrinterName="${printer.name}"`, "Port=-", "/no_prn_dlg", `Copies=${copies}`,
    "Pages=all", `Collate=${collate ? "true" : "false"}`, `Tray=${trayNumber}`,
    `Duplex=${duplexMode}`, "/delete_file_after"].join(" ");
}

function jobStatus(data) {
  return {
    id: data.Id,
    printer: data.Printer,
    state: data.State,
    reasons: data.Reasons,
    pagesPrinted: data.PagesPrinted,
    created: data.Created ? new Date(data.Created) : null,
    completed: data.Completed ? new Date(data.Completed) : null,
  };
}

// The name in QVTHeader's or Content-Disposition's filename*=UTF-8''..., else in filename=.
function fileName(headers) {
  for (const header of ["QVTHeader", "Content-Disposition"]) {
    const value = headers.get(header) || "";
    const extended = /filename\*=UTF-8''([^;\s]+)/i.exec(value);
    if (extended) {
      try {
        return decodeURIComponent(extended[1]);
      } catch {
        // Not percent-encoded UTF-8: try the next form.
      }
    }
  }
  const plain = /filename="?([^";]*)"?/i.exec(headers.get("Content-Disposition") || "");
  return plain ? plain[1] : "";
}

function sleep(milliseconds, signal) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(signal.reason);
      return;
    }
    const timer = setTimeout(resolve, milliseconds);
    if (signal) {
      signal.addEventListener("abort", () => {
        clearTimeout(timer);
        reject(signal.reason);
      }, { once: true });
    }
  });
}
