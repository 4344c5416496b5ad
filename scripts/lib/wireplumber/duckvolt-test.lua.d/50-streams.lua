-- The session manager's part for playback only: clients get their permissions, streams are
-- linked to the default sink (the null sink), and each application's stream volume is kept
-- and restored as a desktop's would be.

components = {}

local function module(name, args)
  components[name] = { "libwireplumber-module-" .. name, type = "module", args = args }
end

local function script(name, args)
  components[name] = { name, type = "script/lua", args = args }
end

module("metadata")

-- Sandboxed clients get what a desktop's session manager gives them without the portal.
script("access/access-default.lua", {
  rules = {
    {
      matches = { { { "pipewire.access", "=", "flatpak" } } },
      default_permissions = "rx",
    },
    {
      matches = { { { "pipewire.access", "=", "restricted" } } },
      default_permissions = "rx",
    },
  },
})

module("default-nodes", { ["use-persistent-storage"] = true })
script("restore-stream.lua", {
  properties = { ["restore-props"] = true, ["restore-target"] = true },
  rules = {},
})

local policy = {
  ["move"] = true,
  ["follow"] = true,
  ["filter.forward-format"] = false,
  ["audio.no-dsp"] = false,
  ["duck.level"] = 0.3,
}
module("si-node")
module("si-audio-adapter")
module("si-standard-link")
module("si-audio-endpoint")
module("default-nodes-api")
module("mixer-api")
script("create-item.lua", policy)
script("policy-node.lua", policy)
