-- Answers IQs that a signed-in user addresses to its own account (no "to"): the payload element named
-- <op> is answered with the XML of "<kx_self_replies>/<op>.xml" as the result's child, and
-- "<op>.drop" keeps the server silent. The files are read at every request, so a test changes the
-- answer by rewriting them. Other IQs go on to prosody's own handlers.
local st = require "util.stanza";
local xml = require "util.xml";

local dir = module:get_option_string("kx_self_replies", "");

local function read(path)
	local f = io.open(path, "rb");
	if not f then return nil; end
	local text = f:read("*a");
	f:close();
	return text;
end

module:hook("iq/self", function(event)
	local stanza = event.stanza;
	local payload = stanza.tags[1];
	if dir == "" or not payload or (stanza.attr.type ~= "get" and stanza.attr.type ~= "set") then return; end
	local op = payload.name;
	if not op:match("^[%w_%-]+$") then return; end
	if read(dir.."/"..op..".drop") then return true; end
	local text = read(dir.."/"..op..".xml");
	if not text then return; end
	local answer, err = xml.parse(text);
	if not answer then
		module:log("error", "%s.xml is no XML: %s", op, tostring(err));
		event.origin.send(st.error_reply(stanza, "wait", "internal-server-error"));
		return true;
	end
	event.origin.send(st.reply(stanza):add_child(answer));
	return true;
end, 10);
