#!/usr/bin/env python3
"""ObsPy's FDSN client against zumar-serve, run by hand where ObsPy is installed.

Starts the server on a free loopback port over CATALOG, lets Client() discover it with every
warning an error, holds the parameters it learnt from the WADL against fdsnws-event's, and
holds the events of some get_events calls against the catalog's as zumar-convert's CSV
export has them. Status 0: all held; 1: a difference; 77: ObsPy is not installed.

    obspy_check.py ZUMAR_SERVE ZUMAR_CONVERT CATALOG
"""
import csv
import io
import re
import signal
import subprocess
import sys
import threading
import warnings

try:
    from obspy import UTCDateTime
    from obspy.clients.fdsn import Client
    from obspy.clients.fdsn.header import FDSNNoDataException
except ImportError:
    print("obspy_check: skipped, obspy is not importable")
    sys.exit(77)

serve, convert, catalog = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


# The parameters of fdsnws-event 1.2 and the type ObsPy must take from the WADL for each.
EXPECTED_TYPES = {
    "starttime": UTCDateTime, "endtime": UTCDateTime, "updatedafter": UTCDateTime,
    "minlatitude": float, "maxlatitude": float, "minlongitude": float, "maxlongitude": float,
    "latitude": float, "longitude": float, "minradius": float, "maxradius": float,
    "mindepth": float, "maxdepth": float, "minmagnitude": float, "maxmagnitude": float,
    "magnitudetype": str, "eventtype": str, "includeallorigins": bool,
    "includeallmagnitudes": bool, "includearrivals": bool, "eventid": str,
    "limit": int, "offset": int, "orderby": str, "catalog": str, "contributor": str,
    "format": str,
}

rows = list(csv.DictReader(io.StringIO(subprocess.run(
    [convert, "--to", "csv", catalog], check=True, capture_output=True, text=True).stdout)))


def expected(row):
    magnitudes = sorted([("MPSP", float(row["Magnitude"]))] * (row["Magnitude"] != "")
                        + [("K", float(row["K"]))] * (row["K"] != ""))
    return (row["EventID"], str(UTCDateTime(row["Time"] + "Z")), float(row["Latitude"]),
            float(row["Longitude"]), round(float(row["Depth/km"]) * 1000, 3), magnitudes)


def parsed(event):
    origin = event.preferred_origin()
    magnitudes = sorted((m.magnitude_type, m.mag) for m in event.magnitudes)
    return (event.resource_id.id.rsplit("/", 1)[-1], str(origin.time), origin.latitude,
            origin.longitude, round(origin.depth, 3), magnitudes)


server = subprocess.Popen([serve, "--listen", "127.0.0.1:0", catalog],
                          stderr=subprocess.PIPE, text=True)
try:
    line = server.stderr.readline()
    found = re.match(r"zumar-serve: listening on (http://127\.0\.0\.1:\d+)/fdsnws/event/1/$",
                     line.rstrip("\n"))
    if not found:
        sys.exit(f"obspy_check: zumar-serve said {line!r}")
    base = found.group(1)
    # The request log, read on so that the server never waits on a full pipe.
    threading.Thread(target=server.stderr.read, daemon=True).start()

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        client = Client(base)
        print(client)
        services = client.services.get("event", {})
        for name, kind in EXPECTED_TYPES.items():
            check(name in services, f"the WADL lacks {name}")
            if name in services:
                check(services[name]["type"] is kind,
                      f"{name}: {services[name]['type']} in the WADL, not {kind}")
        check(client.get_webservice_version("event") == [1, 2, 0], "the event version")

        first = UTCDateTime(rows[0]["Time"] + "Z")
        cases = [
            ("the whole catalog, oldest first", dict(starttime=UTCDateTime(1990, 1, 1),
                                                     orderby="time-asc"), rows),
            ("a month, newest first", dict(starttime=UTCDateTime(1999, 12, 1),
                                           endtime=UTCDateTime(1999, 12, 31, 23, 59, 59)),
             [r for r in reversed(rows) if r["Time"].startswith("1999-12")]),
            ("from the first event's time on, inclusive",
             dict(starttime=first, endtime=first + 0.05), rows[:1]),
            ("a box", dict(minlatitude=43, maxlatitude=44, minlongitude=43, maxlongitude=46,
                           orderby="time-asc"),
             [r for r in rows if 43 <= float(r["Latitude"]) <= 44
              and 43 <= float(r["Longitude"]) <= 46]),
            ("one event by its ID", dict(eventid=rows[7]["EventID"]), rows[7:8]),
            ("a page of the largest", dict(orderby="magnitude", limit=4, offset=2,
                                           starttime=UTCDateTime(1990, 1, 1)),
             sorted(rows, key=lambda r: -float(r["Magnitude"]))[1:5]),
        ]
        for name, arguments, rows_expected in cases:
            events = client.get_events(**arguments)
            got = [parsed(e) for e in events]
            if check(got == [expected(r) for r in rows_expected],
                     f"{name}: {got[:3]}... against {[expected(r) for r in rows_expected][:3]}..."):
                print(f"ok: {name}: {len(got)} events")
        try:
            client.get_events(starttime=UTCDateTime(2010, 1, 1))
            check(False, "an empty window gave events")
        except FDSNNoDataException:
            print("ok: an empty window: FDSNNoDataException")
finally:
    server.send_signal(signal.SIGTERM)
    check(server.wait(timeout=30) == 0, "zumar-serve ends with status 0 on SIGTERM")

print("obspy_check:", "all held" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
