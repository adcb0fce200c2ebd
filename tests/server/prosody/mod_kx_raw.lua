-- Lets a test component write arbitrary bytes into a signed-in client's stream, as a broken or hostile
-- server would: a message from a component to a full JID carrying
--   <kx-raw xmlns='urn:kx:test:raw'><part repeat='N' numbered='1'?>base64</part>...</kx-raw>
-- is not delivered; the parts, each repeated N times, go to that client's connection as they are. In a
-- numbered part every "{n}" becomes the repetition's number (1 to N).
local base64 = require "util.encodings".base64;
local xmlns_raw = "urn:kx:test:raw";

module:hook("message/full", function(event)
	local stanza, origin = event.stanza, event.origin;
	local raw = stanza:get_child("kx-raw", xmlns_raw);
	if not raw then return; end
	if origin.type ~= "component" then return true; end -- only the test's components may do this
	local session = prosody.full_sessions[stanza.attr.to];
	if not session then
		module:log("warn", "kx-raw: no session of %s", tostring(stanza.attr.to));
		return true;
	end
	local parts = {};
	for part in raw:childtags("part") do
		local bytes = base64.decode(part:get_text() or "") or "";
		local count = tonumber(part.attr["repeat"]) or 1;
		if part.attr.numbered then
			local numbered = {};
			for i = 1, count do
				numbered[i] = (bytes:gsub("{n}", tostring(i)));
			end
			parts[#parts + 1] = table.concat(numbered);
		else
			parts[#parts + 1] = bytes:rep(count);
		end
	end
	session.send(table.concat(parts));
	return true;
end, 1000);
