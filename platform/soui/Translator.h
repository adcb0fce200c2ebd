#pragma once
// Translation of user-visible texts by (key, context). A translator is loaded from a "language"
// element: <language name="cn" guid="{...}"><context name="C"><string src="key">text</string></context></language>.
#include <map>
#include <pugixml.hpp>
#include <vector>

#include "platform/soui/SouiBase.h"

namespace SOUI {

class ITranslator : public IObjRef {
public:
    virtual bool Load(pugi::xml_node language) = 0;
    virtual SGuid GetGuid() const = 0;
    virtual SStringW Name() const = 0;
    // False when the key has no translation in that context.
    virtual bool Translate(const SStringW& key, const SStringW& context, SStringW& out) const = 0;
};

class ITranslatorMgr : public IObjRef {
public:
    virtual bool CreateTranslator(ITranslator** out) = 0;
    virtual bool InstallTranslator(ITranslator* translator) = 0;
    virtual bool UninstallTranslator(const SGuid& id) = 0;
    // The translation, or the key itself when no installed translator has one.
    virtual SStringW tr(const SStringW& key, const SStringW& context) const = 0;
};

class STranslator : public TObjRefImpl<ITranslator> {
public:
    bool Load(pugi::xml_node language) override;
    SGuid GetGuid() const override { return m_guid; }
    SStringW Name() const override { return m_name; }
    bool Translate(const SStringW& key, const SStringW& context, SStringW& out) const override;

private:
    SGuid m_guid;
    SStringW m_name;
    std::map<SStringW, std::map<SStringW, SStringW>> m_contexts;
};

class STranslatorMgr : public TObjRefImpl<ITranslatorMgr> {
public:
    ~STranslatorMgr() override;
    bool CreateTranslator(ITranslator** out) override;
    bool InstallTranslator(ITranslator* translator) override;
    bool UninstallTranslator(const SGuid& id) override;
    SStringW tr(const SStringW& key, const SStringW& context) const override;

private:
    std::vector<ITranslator*> m_installed;  // one reference each
};

}  // namespace SOUI
