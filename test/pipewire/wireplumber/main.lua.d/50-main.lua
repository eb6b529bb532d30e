-- The default sink: the sink of highest priority, or the one named in
-- default.configured.audio.sink, not stored between runs.  A stream's
-- volume is kept, as desktops keep it, under the route's own state folder
-- (XDG_STATE_HOME); its target is not.
components = {}
components["default-nodes"] = {
  "libwireplumber-module-default-nodes", type = "module",
  args = { ["use-persistent-storage"] = false },
}
components["restore-stream.lua"] = {
  "restore-stream.lua", type = "script/lua",
  args = { properties = { ["restore-props"] = true, ["restore-target"] = false } },
}
