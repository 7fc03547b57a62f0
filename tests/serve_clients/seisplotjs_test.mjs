// seisplotjs's FDSN event client, in Debian's Chromium, reads zumar-serve as it reads a data
// centre: version, catalogs, contributors, and the events of fixed selections, each held
// against the catalog's events as zumar-convert exports them.
// The page that runs seisplotjs comes from another loopback port than the service's, so
// that every answer must also pass the browser's cross-origin check.
//   node seisplotjs_test.mjs ZUMAR_SERVE ZUMAR_CONVERT CATALOG
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { catalogEvents, check, launchBrowser, main, same, startServer } from "./common.mjs";

const [serveBinary, convertBinary, catalog] = process.argv.slice(2);
const kCatalogName = "North Test";
const kContributor = "test.network";

// A page of its own origin with the bundled seisplotjs.
function startPageServer() {
  const bundle = readFileSync(new URL("./seisplotjs.js", import.meta.url));
  const server = createServer((request, response) => {
    if (request.url === "/seisplotjs.js") {
      response.writeHead(200, { "Content-Type": "text/javascript" });
      response.end(bundle);
    } else {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end('<!DOCTYPE html><title>client</title><script src="/seisplotjs.js"></script>');
    }
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, port: server.address().port })),
  );
}

// Great-circle distance in degrees.
function distance(lat1, lon1, lat2, lon2) {
  const r = Math.PI / 180;
  const a =
    Math.sin(((lat2 - lat1) * r) / 2) ** 2 +
    Math.cos(lat1 * r) * Math.cos(lat2 * r) * Math.sin(((lon2 - lon1) * r) / 2) ** 2;
  return (2 * Math.asin(Math.min(1, Math.sqrt(a)))) / r;
}

const byTime = (a, b) => a.time - b.time || a.index - b.index;
const byTimeDesc = (a, b) => b.time - a.time || a.index - b.index;
const byMagnitude = (type) => (a, b) => b[type] - a[type] || a.index - b.index;
const byMagnitudeAsc = (type) => (a, b) => a[type] - b[type] || a.index - b.index;
const between = (value, low, high) => value >= low && value <= high;
const at = (iso) => Date.parse(iso);

// Each case: the client's setters, in order, and the events expected, in order.
function cases(events) {
  const all = events;
  const radiusCentre = [43.5, 44.5];
  const radiusDistances = all.map((e) => distance(...radiusCentre, e.latitude, e.longitude));
  return [
    {
      name: "one month, newest first (the default order)",
      set: [
        ["startTime", "1999-12-01T00:00:00Z"],
        ["endTime", "1999-12-31T23:59:59.999Z"],
        ["includeAllMagnitudes", false],
      ],
      expect: all
        .filter((e) => between(e.time, at("1999-12-01T00:00:00Z"), at("1999-12-31T23:59:59.999Z")))
        .sort(byTimeDesc),
    },
    {
      name: "a window whose bounds are two events' times to the tenth of a second",
      set: [
        ["startTime", "1999-12-17T17:41:00.3Z"],
        ["endTime", "1999-12-17T17:54:26.2Z"],
        ["orderBy", "time-asc"],
      ],
      expect: all
        .filter((e) => between(e.time, at("1999-12-17T17:41:00.3Z"), at("1999-12-17T17:54:26.2Z")))
        .sort(byTime),
      count: 2,
    },
    {
      name: "a box, oldest first",
      set: [
        ["startTime", "1990-01-01T00:00:00Z"],
        ["minLat", 43],
        ["maxLat", 44],
        ["minLon", 43],
        ["maxLon", 46],
        ["orderBy", "time-asc"],
      ],
      expect: all
        .filter((e) => between(e.latitude, 43, 44) && between(e.longitude, 43, 46))
        .sort(byTime),
    },
    {
      name: "a radius",
      set: [
        ["latitude", radiusCentre[0]],
        ["longitude", radiusCentre[1]],
        ["maxRadius", 1],
        ["orderBy", "time-asc"],
      ],
      expect: all.filter((_, i) => radiusDistances[i] <= 1).sort(byTime),
      // No event so near the circle that rounding could put it either side.
      sound: radiusDistances.every((d) => Math.abs(d - 1) > 1e-6),
    },
    {
      name: "a depth range and the smallest magnitude",
      set: [["minDepth", 10], ["maxDepth", 30], ["minMag", 3.5]],
      expect: all
        .filter((e) => between(e.depthKm, 10, 30) && e.MPSP !== null && e.MPSP >= 3.5)
        .sort(byTimeDesc),
    },
    {
      name: "the energy class as the magnitude, largest last",
      set: [["magnitudeType", "K"], ["minMag", 12], ["orderBy", "magnitude-asc"]],
      expect: all.filter((e) => e.K !== null && e.K >= 12).sort(byMagnitudeAsc("K")),
    },
    {
      name: "largest first, a page by limit and offset (offset counts from 1)",
      set: [["startTime", "1990-01-01T00:00:00Z"], ["orderBy", "magnitude"], ["limit", 5], ["offset", 3]],
      expect: all
        .filter((e) => e.MPSP !== null)
        .sort(byMagnitude("MPSP"))
        .slice(2, 7),
    },
    {
      name: "the catalog and contributor the service names",
      set: [
        ["startTime", "2000-02-01T00:00:00Z"],
        ["catalog", kCatalogName],
        ["contributor", kContributor],
      ],
      expect: all.filter((e) => e.time >= at("2000-02-01T00:00:00Z")).sort(byTimeDesc),
    },
    {
      name: "an unknown catalog: no events (204)",
      set: [["startTime", "1990-01-01T00:00:00Z"], ["catalog", "elsewhere"]],
      expect: [],
    },
    {
      name: "a window without events (204)",
      set: [["startTime", "2010-01-01T00:00:00Z"], ["endTime", "2010-02-01T00:00:00Z"]],
      expect: [],
    },
    {
      name: "a window without events, nodata=404",
      set: [["startTime", "2010-01-01T00:00:00Z"], ["nodata", 404]],
      expect: [],
    },
    {
      name: "a magnitude type the catalog has not: 400, which the page can read",
      set: [["startTime", "1990-01-01T00:00:00Z"], ["magnitudeType", "ML"]],
      error: "not ok. false 400",
    },
    {
      name: "one event by its ID, whatever the window says",
      set: [
        ["eventId", all[15].id],
        ["startTime", "2010-01-01T00:00:00Z"],
      ],
      expect: [all[15]],
    },
  ];
}

// What the test compares of an event: seisplotjs's parse, or the export's row.
function fromExport(e) {
  const magnitudes = [];
  if (e.K !== null) magnitudes.push(["K", e.K]);
  if (e.MPSP !== null) magnitudes.push(["MPSP", e.MPSP]);
  return [e.id, new Date(e.time).toISOString(), e.latitude, e.longitude, e.depthKm, magnitudes];
}

main(async () => {
  const events = catalogEvents(convertBinary, catalog);
  check(events.length >= 30, `the catalog's events: ${events.length}`);
  const service = startServer(serveBinary, catalog, [
    "--catalog-name",
    kCatalogName,
    "--contributor",
    kContributor,
  ]);
  const base = new URL(await service.base);
  const page = await startPageServer();
  const browser = await launchBrowser();
  try {
    const tab = await browser.newPage();
    tab.on("console", (message) => console.log(`browser: ${message.text()}`));
    await tab.goto(`http://127.0.0.1:${page.port}/`);
    check(base.port !== String(page.port), "the page's origin differs from the service's");

    const all = cases(events);
    const answers = await tab.evaluate(
      async (host, port, list) => {
        const query = () =>
          new seisplotjs.fdsnevent.EventQuery().protocol("http:").host(host).port(port);
        const attempt = async (work) => {
          try {
            return { value: await work() };
          } catch (error) {
            return { error: String(error) };
          }
        };
        const out = {
          version: await attempt(() => query().queryVersion()),
          catalogs: await attempt(() => query().queryCatalogs()),
          contributors: await attempt(() => query().queryContributors()),
          cases: [],
        };
        for (const c of list) {
          const q = query();
          for (const [setter, value] of c.set) q[setter](value);
          out.cases.push(
            await attempt(async () =>
              (await q.query()).map((quake) => [
                quake.eventId,
                quake.time.toUTC().toISO(),
                quake.latitude,
                quake.longitude,
                quake.depthKm,
                quake.magnitudeList.map((m) => [m.type, m.mag]).sort(),
              ]),
            ),
          );
          out.cases[out.cases.length - 1].url = q.formURL();
        }
        return out;
      },
      base.hostname,
      Number(base.port),
      all.map((c) => ({ set: c.set })),
    );

    check(
      answers.version.value === "1.2.0" || answers.version.value === "1.2.0\n",
      `version: ${JSON.stringify(answers.version)}`,
    );
    same(answers.catalogs, { value: [kCatalogName] }, "catalogs");
    same(answers.contributors, { value: [kContributor] }, "contributors");
    all.forEach((c, i) => {
      const answer = answers.cases[i];
      const what = `${c.name} (${answer.url})`;
      if (c.sound === false) return check(false, `${what}: the fixture has an event on the edge`);
      if (c.count !== undefined) check(c.expect.length === c.count, `${what}: the expectation holds ${c.count}`);
      if (c.error !== undefined) {
        if (check(answer.error?.includes(c.error), `${what}: ${answer.error ?? "events"}, not ${c.error}`))
          console.log(`ok: ${c.name}`);
        return;
      }
      if (!check(answer.error === undefined, `${what}: ${answer.error}`)) return;
      // seisplotjs takes the whole publicID as the ID; its last part is the service's.
      const got = answer.value.map(([id, ...rest]) => [id.split("/").pop(), ...rest]);
      if (same(got, c.expect.map(fromExport), what)) console.log(`ok: ${c.name}: ${got.length} events`);
    });
  } finally {
    await browser.close();
    page.server.close();
    check((await service.stop()) === 0, "zumar-serve ends with status 0 on SIGTERM");
  }
});
