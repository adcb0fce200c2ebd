-- Tells whoever started the server that every host and listener is up. prosody goes on without a port
-- it could not bind (taken by another program since it was found free): that start is reported as
-- such, with the ports, so that it is not taken for a ready server.
module:set_global();
local portmanager = require "core.portmanager";

module:hook_global("server-started", function()
	local taken = {};
	for _, service in ipairs({ "c2s", "component" }) do
		for _, port in ipairs(module:get_option_array(service.."_ports", {})) do
			if not portmanager.get_service_at("127.0.0.1", tonumber(port)) then
				taken[#taken + 1] = service.." "..tostring(port);
			end
		end
	end
	if #taken > 0 then
		module:log("error", "kx-test-server-start: ports taken: %s", table.concat(taken, ", "));
	else
		module:log("info", "kx-test-server-start: ready");
	end
end);
