-- wrk summary in one machine-readable line:
-- SFRESULT requests/s p50_ms p99_ms socket_errors non_2xx_3xx
-- With SF_PATHS (paths separated by spaces) each request takes the next path in turn.
local paths = {}
for p in string.gmatch(os.getenv("SF_PATHS") or "", "%S+") do
  paths[#paths + 1] = p
end

local counter = 0
if #paths > 0 then
  request = function()
    counter = counter + 1
    return wrk.format(nil, paths[(counter % #paths) + 1])
  end
end

done = function(summary, latency, requests)
  local e = summary.errors
  local seconds = summary.duration / 1e6
  io.write(string.format("SFRESULT %.1f %.3f %.3f %d %d\n",
    summary.requests / seconds,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    e.connect + e.read + e.write + e.timeout, e.status))
end
