-- Answers IQs that a signed-in user addresses to its own account (no "to"): the payload element named
-- <op> is answered with the XML of "<kx_self_replies>/<op>.xml" as the result's child, and
-- "<op>.drop" keeps the server silent. The offline-storage query (XEP-0013's disco#info node) is
-- answered the same way under the name "offline-info". The files are read at every request, so a test
-- changes the answer by rewriting them. Other IQs go on to prosody's own handlers.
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

-- true when the files had an answer (or a silence) for `name`
local function answer(event, name)
	local stanza = event.stanza;
	if read(dir.."/"..name..".drop") then return true; end
	local text = read(dir.."/"..name..".xml");
	if not text then return; end
	local reply, err = xml.parse(text);
	if not reply then
		module:log("error", "%s.xml is no XML: %s", name, tostring(err));
		event.origin.send(st.error_reply(stanza, "wait", "internal-server-error"));
		return true;
	end
	event.origin.send(st.reply(stanza):add_child(reply));
	return true;
end

module:hook("iq/self", function(event)
	local stanza = event.stanza;
	local payload = stanza.tags[1];
	if dir == "" or not payload or (stanza.attr.type ~= "get" and stanza.attr.type ~= "set") then return; end
	local op = payload.name;
	if not op:match("^[%w_%-]+$") then return; end
	return answer(event, op);
end, 10);

module:hook("iq-get/bare/http://jabber.org/protocol/disco#info:query", function(event)
	local stanza = event.stanza;
	if dir == "" or stanza.attr.to or stanza.tags[1].attr.node ~= "http://jabber.org/protocol/offline" then return; end
	return answer(event, "offline-info");
end, 10);
