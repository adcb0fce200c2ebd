#pragma once
// The card the client keeps of a member of the test company (tests/server/OrgFixture.h), as the
// directory's cache holds it, for benchmarks and tests that fill a directory without the server: the
// JID at "localhost", the personal fields, and the position of each post under its tenement.
#include "Module/VCardCodec.h"
#include "base/StringHelper.h"
#include "tests/server/OrgFixture.h"

inline VCard FixtureCard(const kxtest::OrgFixture::Member& m) {
    auto wide = [](const std::string& s) { return StringHelper::Utf8ToCString(s.c_str()); };
    VCard card;
    card.Id = wide(m.user + "@localhost");
    card.AddAttr(u"name", u"", wide(m.name));
    card.AddAttr(u"englishName", u"", wide(m.englishName));
    card.AddAttr(u"full_py", u"", wide(m.fullPy));
    card.AddAttr(u"short_py", u"", wide(m.shortPy));
    card.AddAttr(u"mobile", u"", wide(m.mobile));
    card.AddAttr(u"sipAccount", u"", wide(m.sipAccount));
    card.AddAttr(u"status", u"", wide(m.status));
    for (const auto& p : m.posts) card.AddAttr(u"position", wide(p.tenementId), wide(p.position));
    return card;
}
