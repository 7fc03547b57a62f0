-- wrk: cycles through the paths of $ZUMAR_LOAD_DIR/paths (one a line); each answer must be
-- one of the answers given alone ($ZUMAR_LOAD_DIR/N.status and N.body for the Nth path),
-- status and bytes. Each thread stops after $ZUMAR_LOAD_ANSWERS answers.
local dir = os.getenv("ZUMAR_LOAD_DIR")
local limit = tonumber(os.getenv("ZUMAR_LOAD_ANSWERS"))
local threads = {}

local function slurp(name)
  local file = assert(io.open(name, "rb"))
  local text = file:read("*a")
  file:close()
  return text
end

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  paths, expected = {}, {}
  for path in io.lines(dir .. "/paths") do
    local n = #paths + 1
    paths[n] = wrk.format("GET", path)
    expected[slurp(dir .. "/" .. n .. ".body")] = tonumber(slurp(dir .. "/" .. n .. ".status"))
  end
  next_path, right, wrong, first_wrong = 0, 0, 0, ""
end

function request()
  next_path = next_path % #paths + 1
  return paths[next_path]
end

function response(status, headers, body)
  if expected[body] == status then
    right = right + 1
  else
    wrong = wrong + 1
    if first_wrong == "" then
      first_wrong = status .. " " .. #body .. " bytes: " .. body:sub(1, 200)
    end
  end
  if right + wrong >= limit then
    wrk.thread:stop()
  end
end

function done(summary, latency, requests)
  local right_all, wrong_all, first = 0, 0, ""
  for _, thread in ipairs(threads) do
    right_all = right_all + thread:get("right")
    wrong_all = wrong_all + thread:get("wrong")
    if first == "" then first = thread:get("first_wrong") end
  end
  local e = summary.errors
  io.write(string.format("load: right %d wrong %d connect %d read %d write %d timeout %d\n",
    right_all, wrong_all, e.connect, e.read, e.write, e.timeout))
  if first ~= "" then io.write("load: first wrong answer: ", first, "\n") end
end
