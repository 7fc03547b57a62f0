// What the browser tests share: the built server on a loopback port, the catalog's events
// as zumar-convert exports them (the expectation, found without the server), Debian's
// Chromium, and the failures gathered.
import { spawn, spawnSync } from "node:child_process";
import { csvParse } from "d3-dsv";
import puppeteer from "puppeteer-core";

// Every failure is told; the run ends with status 1 when there was one.
export const failures = [];
export function check(condition, what) {
  if (!condition) {
    failures.push(what);
    console.error(`FAIL: ${what}`);
  }
  return condition;
}
export function same(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  return check(a === e, `${what}\n  got:      ${a}\n  expected: ${e}`);
}

// Starts zumar-serve on a free loopback port; resolves to its base URL (the folder) once it
// has said that it listens.
export function startServer(binary, catalog, args = []) {
  const child = spawn(binary, ["--listen", "127.0.0.1:0", ...args, catalog], {
    stdio: ["ignore", "inherit", "pipe"],
  });
  let log = "";
  const base = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no listening line:\n${log}`)), 30000);
    child.stderr.on("data", (chunk) => {
      log += chunk;
      const found = /zumar-serve: listening on (http:\/\/127\.0\.0\.1:\d+\/fdsnws\/event\/1\/)\n/.exec(log);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`zumar-serve ended with ${code}:\n${log}`)));
  });
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null) return resolve(child.exitCode);
      child.removeAllListeners("exit");
      child.on("exit", (code, signal) => resolve(signal ?? code));
      child.kill("SIGTERM");
    });
  return { base, stop, log: () => log };
}

// The catalog's events as zumar-convert's CSV export has them, in catalog order.
export function catalogEvents(convert, catalog) {
  const run = spawnSync(convert, ["--to", "csv", catalog], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`zumar-convert --to csv: ${run.status}\n${run.stderr}`);
  return csvParse(run.stdout).map((row, index) => ({
    id: row.EventID,
    time: Date.parse(`${row.Time}Z`),
    latitude: Number(row.Latitude),
    longitude: Number(row.Longitude),
    depthKm: Number(row["Depth/km"]),
    MPSP: row.Magnitude === "" ? null : Number(row.Magnitude),
    K: row.K === "" ? null : Number(row.K),
    index,
  }));
}

// Debian's Chromium, headless; as root it runs only without its sandbox.
export function launchBrowser() {
  const args = ["--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"];
  if (process.getuid() === 0) args.push("--no-sandbox");
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args,
  });
}

// Runs body(context) and ends the process with the gathered failures' status.
export async function main(body) {
  try {
    await body();
  } catch (error) {
    failures.push(String(error?.stack ?? error));
    console.error(`FAIL: ${error?.stack ?? error}`);
  }
  console.log(failures.length === 0 ? "all checks passed" : `${failures.length} checks failed`);
  process.exit(failures.length === 0 ? 0 : 1);
}
