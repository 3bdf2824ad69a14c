/*
 * Fakes of the CDO message, configuration, field collection, field and body part objects. Each
 * setter and action logs itself in the shared Script and returns the result held there for its
 * call name. Installed points the global script at a test's Script and swaps in factories for the
 * message and configuration classes, then restores the earlier factories when it goes. The fakes
 * reach the script only through that global, so they must be built and destroyed while an
 * Installed is in scope. Counted keeps script->alive at the number of fakes created less those
 * destroyed.
 */
#pragma once
// Stand-ins for CDO's Message and Configuration that record every call and
// answer with the result a test chose, registered in place of the real ones
// for one scope.
#include <map>
#include <string>
#include <vector>

#include "platform/cdo/Cdosys.h"
#include "platform/cdo/ComObject.h"
#include "platform/winapi/Unicode.h"

namespace fakecdo {

namespace w = platform::winapi;
namespace cdo = platform::cdo;

struct Script {
    std::vector<std::string> calls;
    std::map<std::string, w::HRESULT> results;  // by call name; S_OK otherwise
    bool partDespiteFailure = false;            // AddAttachment hands out a part anyway
    int alive = 0;                              // fake objects not yet freed

    // The result is looked up by call name alone, so one entry fails every call of that name
    // whatever its detail. For example, results["put_Value"] = E_FAIL fails each field assignment.
    w::HRESULT answer(const std::string& call, const std::string& detail) {
        calls.push_back(detail.empty() ? call : call + " " + detail);
        auto it = results.find(call);
        return it == results.end() ? w::S_OK : it->second;
    }
};

// Set and cleared by Installed; declared inline so every file that includes this header shares the
// one pointer.
inline Script* script = nullptr;

// A null BSTR logs as <null>, unlike an empty one. The length comes from SysStringLen, so embedded
// NULs are kept.
inline std::string text(w::BSTR b) {
    return b ? w::Unicode::utf16ToUtf8(std::u16string_view(b, w::SysStringLen(b))) : "<null>";
}

// Text, 32-bit integer and boolean values are shown; a boolean appears as its raw number, and any
// other type only as "VT" followed by its vt number.
inline std::string describe(const w::VARIANT& v) {
    switch (v.vt) {
    case w::VT_BSTR: return "BSTR:" + text(v.bstrVal);
    case w::VT_I4: return "I4:" + std::to_string(v.lVal);
    case w::VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
    default: return "VT" + std::to_string(v.vt);
    }
}

template <class I>
struct Counted : cdo::ComObject<I> {
    Counted() { ++script->alive; }
    ~Counted() override { --script->alive; }
};

struct FakeField final : Counted<cdo::Field> {
    explicit FakeField(std::string n) : name(std::move(n)) {}
    w::HRESULT get_Name(w::BSTR*) override { return w::E_NOTIMPL; }
    w::HRESULT get_Value(w::VARIANT*) override { return w::E_NOTIMPL; }
    w::HRESULT put_Value(w::VARIANT v) override { return script->answer("put_Value", name + "=" + describe(v)); }
    std::string name;
};

struct FakeFields final : Counted<cdo::Fields> {
    w::HRESULT get_Count(long*) override { return w::E_NOTIMPL; }
    w::HRESULT get_Item(w::VARIANT index, cdo::Field** out) override {
        std::string name = describe(index);
        w::HRESULT hr = script->answer("get_Item", name);
        *out = hr == w::S_OK ? new FakeField(name.substr(name.rfind('/') + 1)) : nullptr;
        return hr;
    }
    w::HRESULT Update() override { return script->answer("Update", ""); }
};

struct FakeConfiguration final : Counted<cdo::IConfiguration> {
    w::HRESULT get_Fields(cdo::Fields** out) override {
        w::HRESULT hr = script->answer("get_Fields", "");
        *out = hr == w::S_OK ? new FakeFields : nullptr;
        return hr;
    }
};

struct FakeBodyPart final : Counted<cdo::IBodyPart> {
    w::HRESULT get_ContentMediaType(w::BSTR*) override { return w::E_NOTIMPL; }
    w::HRESULT put_ContentMediaType(w::BSTR t) override { return script->answer("put_ContentMediaType", text(t)); }
    w::HRESULT get_FileName(w::BSTR*) override { return w::E_NOTIMPL; }
};

// Expands to a getter that answers E_NOTIMPL and a setter that logs "put_<Name>" with the text it
// was given.
#define FAKE_PROPERTY(Name)                                                            \
    w::HRESULT get_##Name(w::BSTR*) override { return w::E_NOTIMPL; }                  \
    w::HRESULT put_##Name(w::BSTR v) override { return script->answer("put_" #Name, text(v)); }

struct FakeMessage final : Counted<cdo::IMessage> {
    FAKE_PROPERTY(BCC)
    FAKE_PROPERTY(CC)
    FAKE_PROPERTY(From)
    FAKE_PROPERTY(Keywords)
    FAKE_PROPERTY(Subject)
    FAKE_PROPERTY(To)
    FAKE_PROPERTY(TextBody)
    FAKE_PROPERTY(HTMLBody)
    FAKE_PROPERTY(Sender)
    w::HRESULT get_Configuration(cdo::IConfiguration**) override { return w::E_NOTIMPL; }
    // Only whether a configuration was passed is logged, not which one.
    w::HRESULT putref_Configuration(cdo::IConfiguration* c) override {
        return script->answer("putref_Configuration", c ? "set" : "null");
    }
    w::HRESULT AddAttachment(w::BSTR url, w::BSTR user, w::BSTR password, cdo::IBodyPart** out) override {
        w::HRESULT hr = script->answer("AddAttachment", "[" + text(url) + "] " + text(user) + " " + text(password));
        *out = hr == w::S_OK || script->partDespiteFailure ? new FakeBodyPart : nullptr;
        return hr;
    }
    w::HRESULT Send() override { return script->answer("Send", ""); }
};
#undef FAKE_PROPERTY

// Registers the fakes (or a failing factory where `fail` says) for one scope.
class Installed {
public:
    // A creation result other than S_OK is returned by the factory in place of an object, so the
    // code under test sees object creation fail with that result.
    explicit Installed(Script& s, w::HRESULT messageCreation = w::S_OK, w::HRESULT configurationCreation = w::S_OK) {
        script = &s;
        oldMessage_ = w::registerClass(cdo::CLSID_Message, [messageCreation](w::REFIID riid, void** ppv) {
            if (messageCreation != w::S_OK) return messageCreation;
            return cdo::ComObject<cdo::IMessage>::create<FakeMessage>(riid, ppv);
        });
        oldConfiguration_ = w::registerClass(cdo::CLSID_Configuration, [configurationCreation](w::REFIID riid, void** ppv) {
            if (configurationCreation != w::S_OK) return configurationCreation;
            return cdo::ComObject<cdo::IConfiguration>::create<FakeConfiguration>(riid, ppv);
        });
    }
    // The earlier factories are put back before script is cleared, so no fake factory stays
    // registered once the script pointer is gone.
    ~Installed() {
        w::registerClass(cdo::CLSID_Message, oldMessage_);
        w::registerClass(cdo::CLSID_Configuration, oldConfiguration_);
        script = nullptr;
    }

private:
    w::ClassFactory oldMessage_, oldConfiguration_;
};

}  // namespace fakecdo
