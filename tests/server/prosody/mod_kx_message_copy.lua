-- Plays the routing of the company server's message service: every chat or headline message that a
-- signed-in client sends with a receipt request also goes, as a copy, to the message service's
-- component (option "kx_message_service"), which acknowledges it with a receipt of its own:
--   <message from=sender to=service type='normal'><kx-sent xmlns='urn:kx:test:sent'>original</kx-sent></message>
-- The message itself still goes on to its receiver as usual.
local st = require "util.stanza";

local service = module:get_option_string("kx_message_service", "");
local xmlns_sent = "urn:kx:test:sent";
local xmlns_receipts = "urn:xmpp:receipts";

local function copy(event)
	local stanza, origin = event.stanza, event.origin;
	if service == "" or origin.type ~= "c2s" then return; end
	local kind = stanza.attr.type;
	if kind ~= "chat" and kind ~= "headline" then return; end
	if not stanza:get_child("request", xmlns_receipts) then return; end
	local carrier = st.message({ from = stanza.attr.from or origin.full_jid, to = service, type = "normal" })
		:tag("kx-sent", { xmlns = xmlns_sent }):add_child(st.clone(stanza)):up();
	module:send(carrier);
end

module:hook("pre-message/bare", copy, 10);
module:hook("pre-message/full", copy, 10);
