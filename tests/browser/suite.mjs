// The browser suite: Debian's headless Chromium, driven through puppeteer-core, uses tamsel.js
// from pages of other loopback origins against a real agent printing on the private cupsd, and
// clicks through the test page, keeping screenshots of it.
//
//   TAMSEL_BINARY=build/test/shell/tamsel CUPS_SERVER=127.0.0.1:PORT \
//     TAMSEL_BROWSER_OUTPUT=build/test/browser node tests/browser/suite.mjs
//
// Prints one line per check and "N passed, N failed" at the end; exits non-zero on any failure
// or when something it needs cannot start.

import { execFile, spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import puppeteer from "puppeteer-core";

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const binary = process.env.TAMSEL_BINARY || path.join(root, "build/test/shell/tamsel");
const output = process.env.TAMSEL_BROWSER_OUTPUT || path.join(root, "build/test/browser");
const chromium = process.env.TAMSEL_CHROMIUM || "/usr/bin/chromium";
const cupsServer = process.env.CUPS_SERVER;
const stepTimeout = 60000;

let passed = 0;
let failed = 0;
async function check(name, work) {
  try {
    await work();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}\n  ${String(error && error.stack || error).replace(/\n/g, "\n  ")}`);
  }
}

function expect(condition, message) {
  if (!condition) {
    throw new Error(message);
  }
}

function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  expect(a === e, `${what}: ${a}, expected ${e}`);
}

// A server for the pages of one origin: the test page, as any site would host it.
async function pageServer() {
  const page = fs.readFileSync(path.join(root, "resources/index.html"));
  const server = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(page);
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// The agent, headless on a free port, with `origin` allowed in its sites file and showing
// only `fileRoot`.
async function startAgent(origin, fileRoot, home) {
  const config = path.join(home, "config");
  fs.mkdirSync(path.join(config, "tamsel"), { recursive: true });
  fs.writeFileSync(path.join(config, "tamsel", "sites.json"), JSON.stringify({ [origin]: "allow" }));
  const child = spawn(binary, ["--headless", "--port", "0", "--getfs-root", fileRoot], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: config },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let printed = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the agent printed no address in 30 s")), 30000);
    child.stdout.on("data", (chunk) => {
      printed += chunk;
      const match = /http:\/\/[^/\s]+:(\d+)\//.exec(printed);
      if (match) {
        clearTimeout(timer);
        resolve(`http://127.0.0.1:${match[1]}`);
      }
    });
    child.on("exit", (code) => reject(new Error(`the agent ended (${code}): ${printed}`)));
  });
  return { child, url };
}

async function cups(command, ...args) {
  await run(command, ["-h", cupsServer, ...args], { timeout: 20000 });
}

// Runs `work` (a function of the imported client) in the page; returns what it returns.
function inPage(page, agentUrl, work, ...args) {
  return page.evaluate(async (url, source, args) => {
    const client = await import(`${url}/tamsel.js`);
    // The work comes as source so it can run in the page with the module it imported.
    const fn = new Function("client", "url", "args", `return (${source})(client, url, args);`);
    return fn(client, url, args);
  }, agentUrl, work.toString(), args);
}

async function main() {
  if (!cupsServer) {
    throw new Error("CUPS_SERVER does not name the private cupsd (scripts/test.sh starts it)");
  }
  for (const [what, file] of [["agent", binary], ["chromium", chromium]]) {
    if (!fs.existsSync(file)) {
      throw new Error(`no ${what} at ${file}`);
    }
  }
  fs.mkdirSync(output, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "tamsel-browser-"));
  const fileRoot = path.join(work, "files");
  fs.mkdirSync(path.join(fileRoot, "reports"), { recursive: true });
  const downloadName = "résumé 2026.pdf";
  const downloadBytes = "%PDF-1.4\n% a document with a name that is not ASCII\n";
  fs.writeFileSync(path.join(fileRoot, "reports", downloadName), downloadBytes);
  fs.writeFileSync(path.join(work, "test.pdf"), fs.readFileSync(path.join(root, "resources/testpdf.pdf")));

  const allowed = await pageServer();
  const unlisted = await pageServer();
  const agent = await startAgent(allowed.origin, fileRoot, work);
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: path.join(work, "chromium"),
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(stepTimeout);
    await page.goto(`${allowed.origin}/blank`);
    const agentUrl = agent.url;
    const testPdf = fs.readFileSync(path.join(root, "resources/testpdf.pdf")).toString("base64");

    await check("an allowed page connects and reads the version", async () => {
      const version = await inPage(page, agentUrl, async (client, url) => {
        const agent = await client.Tamsel.connect({ port: Number(new URL(url).port) });
        return agent.version();
      });
      expect(/^\d+\.\d+\.\d+$/.test(version), `version ${version}`);
    });

    await check("printers come parsed, by the names PRINT takes", async () => {
      const printers = await inPage(page, agentUrl, async (client, url) => {
        const agent = await client.connect({ port: Number(new URL(url).port) });
        return agent.printers();
      });
      equal(printers.map((p) => [p.name, p.colour, p.trays, p.acceptsPDF]), [
        ["colour", true, ["Upper", "Lower", "Manual"], true], ["mono", false, [], true],
        ["png-only", false, [], false]], "printers");
    });

    await check("a PDF Blob prints by multipart and its job is followed to completed", async () => {
      const result = await inPage(page, agentUrl, async (client, url, [pdf]) => {
        const agent = await client.connect({ port: Number(new URL(url).port) });
        const bytes = Uint8Array.from(atob(pdf), (c) => c.charCodeAt(0));
        const job = await agent.print(new Blob([bytes], { type: "application/pdf" }),
          { printer: "colour", copies: 2, duplex: "long-edge", tray: "Lower" });
        const states = [];
        const status = await job.done({ interval: 200, timeout: 30000,
          onUpdate: (s) => states.push(s.state) });
        return { id: job.id, state: status.state, printer: status.printer, states };
      }, testPdf);
      expect(result.id > 0, `job id ${result.id}`);
      equal([result.state, result.printer], ["completed", "colour"], "final state");
    });

    await check("a Base64 string prints as a form and completes", async () => {
      const state = await inPage(page, agentUrl, async (client, url, [pdf]) => {
        const agent = await client.connect({ port: Number(new URL(url).port) });
        const job = await agent.print(`data:application/pdf;base64,${pdf}`, { printer: "mono" });
        return (await job.done({ interval: 200, timeout: 30000 })).state;
      }, testPdf);
      equal(state, "completed", "state");
    });

    await check("a held job is cancelled", async () => {
      await cups("cupsdisable", "mono");
      try {
        const id = await inPage(page, agentUrl, async (client, url, [pdf]) => {
          const agent = await client.connect({ port: Number(new URL(url).port) });
          return (await agent.print(pdf, { printer: "mono" })).id;
        }, testPdf);
        await cups("lp", "-i", String(id), "-H", "hold");
        const states = await inPage(page, agentUrl, async (client, url, [id]) => {
          const agent = await client.connect({ port: Number(new URL(url).port) });
          const held = await agent.jobStatus(id);
          const cancelled = await agent.cancelJob(id);
          return [held.state, cancelled.state];
        }, id);
        equal(states, ["held", "canceled"], "states");
      } finally {
        await cups("cupsenable", "mono");
      }
    });

    await check("a directory is listed and a file downloads with its name", async () => {
      const result = await inPage(page, agentUrl, async (client, url, [top]) => {
        const agent = await client.connect({ port: Number(new URL(url).port) });
        const entries = await agent.listDirectory(`${top}/reports`);
        const file = await agent.download(entries[0].path);
        return { entries, name: file.name, text: await file.text() };
      }, fileRoot);
      equal(result.entries.map((e) => [e.name, e.isDirectory]), [[downloadName, false]], "entries");
      equal([result.name, result.text], [downloadName, downloadBytes], "download");
    });

    await check("a bundled client on an unlisted origin gets origin-refused", async () => {
      const other = await browser.newPage();
      await other.goto(`${unlisted.origin}/blank`);
      await other.addScriptTag({ type: "module", content:
        fs.readFileSync(path.join(root, "clients/js/tamsel.js"), "utf8") +
        "\nwindow.tamselClient = { connect };\n" });
      await other.waitForFunction(() => window.tamselClient);
      const codes = await other.evaluate(async (url) => {
        const attempt = (port) => window.tamselClient.connect({ port })
          .then(() => "connected", (error) => error.code);
        return [await attempt(Number(new URL(url).port)), await attempt(9)];
      }, agentUrl);
      await other.close();
      equal(codes, ["origin-refused", "not-running"], "codes");
    });

    await check("the test page shows the agent, prints with its controls and lists files", async () => {
      await page.setViewport({ width: 1100, height: 1400 });
      await page.goto(`${allowed.origin}/index.html?agent=${encodeURIComponent(agentUrl)}`);
      await page.waitForFunction(() => document.querySelector("#status .running"));
      await page.waitForFunction(() => document.querySelectorAll("#printers li").length === 3);
      await page.select("#printer", "colour");
      await page.select("#tray", "Manual");
      await page.select("#duplex", "short-edge");
      const input = await page.$("#document");
      await input.uploadFile(path.join(work, "test.pdf"));
      await page.click("#print");
      await page.waitForFunction(() => document.querySelector("#job .completed"),
        { timeout: 30000 });
      await page.$eval("#path", (field, top) => { field.value = top; }, fileRoot);
      await page.click("#files-form button");
      await page.waitForFunction(() => document.querySelector("#entries button"));
      await page.click("#entries button");
      await page.waitForFunction((name) => document.querySelector("#entries button")
        ?.textContent === name, {}, downloadName);
      await page.click("#entries button");
      await page.waitForFunction(() => document.querySelector("#download a"));
      const reply = await page.$eval("#print-reply", (box) => box.textContent);
      expect(reply.includes("JOBSTATUS"), `raw reply shown: ${reply}`);
      await page.screenshot({ path: path.join(output, "test-page-wide.png"), fullPage: true });
      await page.setViewport({ width: 360, height: 800 });
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
      expect(overflow <= 360, `the page is ${overflow} px wide at 360 px`);
      await page.screenshot({ path: path.join(output, "test-page-360.png"), fullPage: true });
    });
  } finally {
    await browser.close();
    agent.child.kill("SIGTERM");
    allowed.server.close();
    unlisted.server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

try {
  await main();
} catch (error) {
  failed += 1;
  console.log(`not ok - the suite could not run\n  ${error && error.stack || error}`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
