-- Tells whoever started the server that every host and listener is up.
module:set_global();
module:hook_global("server-started", function()
	module:log("info", "kx-test-server-ready");
end);
