// The service's own page in Debian's Chromium: it tells what the service holds, and its
// form, filled in and submitted as a person would, builds a query that answers with the
// catalog's events.
//   node page_test.mjs ZUMAR_SERVE ZUMAR_CONVERT CATALOG
import { catalogEvents, check, launchBrowser, main, same, startServer } from "./common.mjs";

const [serveBinary, convertBinary, catalog] = process.argv.slice(2);

// Types a value into the form's field NAME in place of what it holds.
async function fill(tab, name, value) {
  const field = await tab.$(`form input[name="${name}"]`);
  if (!check(field !== null, `the form has a field ${name}`)) return;
  await field.click({ clickCount: 3 });
  await tab.keyboard.press("Backspace");
  await field.type(value);
}

async function choose(tab, name, value) {
  const chosen = await tab.select(`form select[name="${name}"]`, value);
  check(chosen.includes(value), `the form offers ${name}=${value}`);
}

async function submit(tab) {
  const [response] = await Promise.all([
    tab.waitForNavigation({ timeout: 60000 }),
    tab.click('form [type="submit"]'),
  ]);
  return response;
}

// The event IDs of an FDSN text answer, in order.
const textIds = (body) =>
  body
    .split("\n")
    .filter((line) => line !== "" && !line.startsWith("#"))
    .map((line) => line.split("|")[0]);

main(async () => {
  const events = catalogEvents(convertBinary, catalog);
  const service = startServer(serveBinary, catalog);
  const base = await service.base;
  const browser = await launchBrowser();
  try {
    const tab = await browser.newPage();
    const page = await tab.goto(base);
    check(page.status() === 200, `the page: ${page.status()}`);
    check(/^text\/html; charset=utf-8$/i.test(page.headers()["content-type"]), "the page is HTML in UTF-8");
    const text = await tab.evaluate(() => document.body.innerText);
    const day = (ms) => new Date(ms).toISOString().slice(0, 10);
    const times = events.map((e) => e.time);
    for (const fact of [String(events.length), day(Math.min(...times)), day(Math.max(...times))]) {
      check(text.includes(fact), `the page tells ${fact}:\n${text}`);
    }

    // December 1999 from magnitude 3, oldest first, as FDSN text.
    await fill(tab, "starttime", "1999-12-01T00:00:00");
    await fill(tab, "endtime", "1999-12-31T23:59:59.9");
    await fill(tab, "minmagnitude", "3");
    await choose(tab, "orderby", "time-asc");
    await choose(tab, "format", "text");
    const answer = await submit(tab);
    const url = new URL(tab.url());
    check(url.href.startsWith(`${base}query?`), `the form's query: ${url.href}`);
    check(answer.status() === 200, `${url.href}: ${answer.status()}`);
    const expected = events
      .filter((e) => e.time >= Date.parse("1999-12-01T00:00:00Z"))
      .filter((e) => e.time <= Date.parse("1999-12-31T23:59:59.9Z") && e.MPSP >= 3)
      .map((e) => e.id);
    check(expected.length > 1, "the fixture has events in the filled-in window");
    if (same(textIds(await answer.text()), expected, `the events of ${url.href}`)) {
      console.log(`ok: the filled-in form: ${expected.length} events`);
    }

    // The form as the page offers it: every event, as QuakeML.
    await tab.goto(base);
    const first = await submit(tab);
    const body = await first.text();
    check(first.status() === 200, `${tab.url()}: ${first.status()}`);
    const ids = [...body.matchAll(/<event publicID="[^"]*\/([^"/]+)"/g)].map((m) => m[1]);
    if (same(ids.sort(), events.map((e) => e.id).sort(), `the events of ${tab.url()}`)) {
      console.log(`ok: the form as offered: ${ids.length} events`);
    }
  } finally {
    await browser.close();
    check((await service.stop()) === 0, "zumar-serve ends with status 0 on SIGTERM");
  }
});
