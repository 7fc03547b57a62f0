-- wrk for bench/serve_run: cycles through the request paths of $ZUMAR_BENCH_PATHS (one a
-- line), each thread from its own place in the list, and prints one line of figures:
-- requests/s, p50 and p99 latency (ms), requests, errors, answers not 2xx, bytes read.
local threads = {}
local count = 0

function setup(thread)
  count = count + 1
  thread:set("id", count)
  table.insert(threads, thread)
end

function init(args)
  paths = {}
  for path in io.lines(os.getenv("ZUMAR_BENCH_PATHS")) do
    paths[#paths + 1] = wrk.format("GET", path)
  end
  next_path = (id * 7919) % #paths
end

function request()
  next_path = next_path % #paths + 1
  return paths[next_path]
end

function done(summary, latency, requests)
  local e = summary.errors
  local seconds = summary.duration / 1e6
  io.write(string.format("figures %.1f %.3f %.3f %d %d %d %d\n",
    summary.requests / seconds, latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    summary.requests, e.connect + e.read + e.write + e.timeout, e.status, summary.bytes))
end
