-- Plays the company server's chat-room host on the multi-user chat component (its rooms are the rooms
-- the clients chat in):
--  * the rooms of the file "kx_rooms_file" exist when the server starts, as persistent members-only
--    rooms: one line per room, "room-jid TAB name TAB owner-jid TAB member-jid member-jid ...";
--  * the chat-room service's requests, IQs to this host carrying an xqExtension of "kx_rooms_ns", go on
--    unchanged to the test component "kx_rooms_service", which answers (and pushes) as this host;
--  * that component keeps the rooms in line with the service by messages to this host:
--      <message from=service to=host><kx-room xmlns='urn:kx:test:rooms' jid=room name=name owner=jid
--        destroyed='1'?><member jid=jid/>...</kx-room></message>
--    (a room is created when missing; members and owner become its only affiliations);
--  * a chat message that a member sends to the room's bare JID goes, as the company server's rooms
--    relay them, to every member's bare JID (the sender's too) as a chat message from room/sender's
--    name, whether or not they joined; anyone else gets "forbidden".
local mod_muc = module:depends("muc");
local st = require "util.stanza";
local jid_bare, jid_node = require "util.jid".bare, require "util.jid".node;

local service = module:get_option_string("kx_rooms_service", "");
local ns = module:get_option_string("kx_rooms_ns", "");
local file = module:get_option_string("kx_rooms_file", "");
local xmlns_rooms = "urn:kx:test:rooms";

local function define(jid, name, owner, members, destroyed)
	local room = mod_muc.get_room_from_jid(jid);
	if destroyed then
		if room then room:destroy(nil, "deleted by the chat-room service"); end
		return;
	end
	if not room then
		room = mod_muc.create_room(jid);
		if not room then
			module:log("error", "kx-rooms: cannot create %s", jid);
			return;
		end
	end
	room:set_name(name);
	room:set_persistent(true);
	room:set_members_only(true);
	local wanted = {};
	for _, member in ipairs(members) do wanted[member] = "member"; end
	if owner ~= "" then wanted[owner] = "owner"; end
	local gone = {};
	for affiliated in room:each_affiliation() do
		if not wanted[affiliated] then gone[#gone + 1] = affiliated; end
	end
	for _, affiliated in ipairs(gone) do room:set_affiliation(true, affiliated, "none"); end
	for member, affiliation in pairs(wanted) do
		if room:get_affiliation(member) ~= affiliation then room:set_affiliation(true, member, affiliation); end
	end
	room:save(true);
end

local function split(text, separator)
	local parts = {};
	for part in (text .. separator):gmatch("(.-)" .. separator) do parts[#parts + 1] = part; end
	return parts;
end

if file ~= "" then
	local f = io.open(file, "rb");
	if not f then
		module:log("error", "kx-rooms: cannot read %s", file);
	else
		local count = 0;
		for line in f:lines() do
			local fields = split(line, "\t");
			if #fields == 4 then
				local members = {};
				for member in fields[4]:gmatch("%S+") do members[#members + 1] = member; end
				define(fields[1], fields[2], fields[3], members, false);
				count = count + 1;
			end
		end
		f:close();
		module:log("info", "kx-rooms: %d rooms", count);
	end
end

-- The service's requests.
module:hook("iq/host", function(event)
	local stanza = event.stanza;
	if service == "" or (stanza.attr.type ~= "get" and stanza.attr.type ~= "set") then return; end
	if not stanza:get_child("xqExtension", ns) then return; end
	local target = prosody.hosts[service];
	if not target then return; end
	target.events.fire_event("iq/host", { origin = event.origin, stanza = stanza });
	return true;
end, 100);

-- The service's changes to the rooms.
module:hook("message/host", function(event)
	local stanza = event.stanza;
	local change = stanza:get_child("kx-room", xmlns_rooms);
	if not change then return; end
	if stanza.attr.from ~= service then return true; end -- only the service changes rooms
	local members = {};
	for member in change:childtags("member") do members[#members + 1] = member.attr.jid; end
	define(change.attr.jid, change.attr.name or "", change.attr.owner or "", members, change.attr.destroyed == "1");
	return true;
end, 100);

-- Chat messages to a room: relayed to its members.
module:hook("message/bare", function(event)
	local stanza, origin = event.stanza, event.origin;
	if stanza.attr.type ~= "chat" then return; end
	local room = mod_muc.get_room_from_jid(jid_bare(stanza.attr.to));
	if not room then return; end
	local sender = jid_bare(stanza.attr.from or "");
	local affiliation = room:get_affiliation(sender);
	if affiliation ~= "owner" and affiliation ~= "member" then
		origin.send(st.error_reply(stanza, "auth", "forbidden"));
		return true;
	end
	local from = room.jid .. "/" .. (jid_node(sender) or sender);
	for member, kind in room:each_affiliation() do
		if kind == "owner" or kind == "member" then
			local copy = st.clone(stanza);
			copy.attr.from, copy.attr.to = from, member;
			module:send(copy);
		end
	end
	return true;
end, 100);
