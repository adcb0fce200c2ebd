#pragma once
// The texts the server receives from the presence modules, written out as the server sees them.
#include <string>

#include "common/Utility/VizDefine.h"
#include "tests/support/Text.h"

// The own presence as the server receives it: \t one tab, 36 blanks before network, deviceId, deviceName
// and system.
inline std::string Presence(const std::string& show, const std::string& version, const std::string& status,
                     const std::string& network, const std::string& deviceId, const std::string& deviceName,
                     const std::string& system) {
    const std::string blanks(36, ' ');
    return "<presence>\t\t\t\t\t\t\t\t<priority>0</priority>\t\t\t\t\t\t\t\t<show>" + show +
           "</show>\t\t\t\t\t\t\t\t<xqExtension xmlns='http://www.kestrix.net/viz/client-info'>\t\t\t\t\t\t\t\t\t"
           "<tnType>windows</tnType>\t\t\t\t\t\t\t\t\t<tnVersion>" + version +
           "</tnVersion>\t\t\t\t\t\t\t\t\t<tnStatus>" + status + "</tnStatus>" + blanks + "<network>" + network +
           "</network>" + blanks + "<deviceId>" + deviceId + "</deviceId>" + blanks + "<deviceName>" + deviceName +
           "</deviceName>" + blanks + "<system>" + system +
           "</system>\t\t\t\t\t\t\t\t\t<features>\t\t\t\t\t\t\t\t\t\t<feature>urn:xmpp:receipts</feature>"
           "\t\t\t\t\t\t\t\t\t</features>\t\t\t\t\t\t\t\t</xqExtension>\t\t\t\t\t\t\t</presence>";
}

inline std::string SubscribeIq(const std::string& body) {
    return "<iq type='set' to='xqsubscribe.kx.test'>\t\t\t\t\t\t<xqExtension xmlns='" + U(VizDefine::kNsSubscribe) +
           "'>\t\t\t\t\t\t\t" + body + "\t\t\t\t\t\t</xqExtension>\t\t\t\t\t   </iq>";
}

