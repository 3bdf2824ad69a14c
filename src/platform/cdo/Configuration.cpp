/*
 * Keeps one configuration's values in a FieldStore shared through shared_ptr by the
 * ConfigurationObject, every FieldsObject from get_Fields and every FieldObject from get_Item, so
 * a field stays usable after the collection that handed it out is released. put_Value fills an
 * entry's written slot and marks it pending, get_Value then shows that pending value, and Update
 * copies each pending value into stored. smtpSettings reads only stored values, so settings must
 * be written and then updated before it sees them. The set of fields is fixed at construction; no
 * new name can be added.
 */
#include "platform/cdo/Configuration.h"

#include "platform/cdo/Bstr.h"

namespace platform::cdo {

namespace w = winapi;

namespace {

// Names without the namespace; FieldStore prefixes each one with configurationNamespace.
constexpr const char* knownFields[] = {"sendusing",      "smtpserver",   "smtpserverport",
                                       "smtpauthenticate", "smtpusessl", "sendusername",
                                       "sendpassword"};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

class FieldObject final : public ComObject<Field> {
public:
    FieldObject(std::shared_ptr<FieldStore> store, std::size_t index) : store_(std::move(store)), index_(index) {}

    HRESULT get_Name(BSTR* name) override { return Bstr::fromUtf8(entry().name, name); }
    HRESULT get_Value(VARIANT* value) override {
        if (!value) return w::E_POINTER;
        w::VariantInit(value);
        // A value written but not yet stored by Update is what a read sees.
        return w::VariantCopy(value, entry().pending ? &entry().written : &entry().stored);
    }
    HRESULT put_Value(VARIANT value) override {
        HRESULT hr = w::VariantCopy(&entry().written, &value);
        // pending is set only when the copy succeeds.
        if (hr == w::S_OK) entry().pending = true;
        return hr;
    }

private:
    FieldStore::Entry& entry() { return store_->entries[index_]; }
    std::shared_ptr<FieldStore> store_;
    std::size_t index_;
};

class FieldsObject final : public ComObject<Fields> {
public:
    explicit FieldsObject(std::shared_ptr<FieldStore> store) : store_(std::move(store)) {}

    HRESULT get_Count(long* count) override {
        if (!count) return w::E_POINTER;
        *count = static_cast<long>(store_->entries.size());
        return w::S_OK;
    }
    // By full name (letter case ignored, as ADO does) or by position.
    HRESULT get_Item(VARIANT index, Field** field) override {
        if (!field) return w::E_POINTER;
        *field = nullptr;
        // Starts past the end, so a name that is not found falls through to adErrItemNotFound.
        std::size_t at = store_->entries.size();
        if (index.vt == w::VT_BSTR) {
            std::string name;
            if (!Bstr::toUtf8(index.bstrVal, name)) return w::E_INVALIDARG;
            // The position is the entry's offset in the vector: the namespace plus "SMTPServer",
            // in any letter case, lowers to the second known name and gives position 1.
            if (auto* e = store_->find(name)) at = static_cast<std::size_t>(e - store_->entries.data());
        } else if (index.vt == w::VT_I4 && index.lVal >= 0) {
            at = static_cast<std::size_t>(index.lVal);
        } else {
            // Any other variant type, a negative VT_I4 or a VT_I2 index included, is a type
            // mismatch rather than item-not-found.
            return w::DISP_E_TYPEMISMATCH;
        }
        if (at >= store_->entries.size()) return adErrItemNotFound;
        // Each call makes a new FieldObject; two fetches of one name are separate objects over the
        // same entry.
        return ComObject<Field>::create<FieldObject>(Field::iid, reinterpret_cast<void**>(field), store_, at);
    }
    HRESULT Update() override {
        for (auto& e : store_->entries) {
            if (!e.pending) continue;
            HRESULT hr = w::VariantCopy(&e.stored, &e.written);
            // Stops at the first failed copy: earlier entries are already stored and later ones
            // stay pending.
            if (hr != w::S_OK) return hr;
            w::VariantClear(&e.written);
            e.pending = false;
        }
        return w::S_OK;
    }

private:
    std::shared_ptr<FieldStore> store_;
};

// Accepts the integer and boolean variant types, narrowing wider or unsigned ones by a cast; a
// string is rejected, so a port written as text fails smtpSettings.
bool toLong(const VARIANT& v, long& out) {
    switch (v.vt) {
    case w::VT_I2: out = v.iVal; return true;
    case w::VT_I4: case w::VT_INT: out = v.lVal; return true;
    case w::VT_UI1: out = v.bVal; return true;
    case w::VT_UI4: case w::VT_UINT: out = static_cast<long>(v.ulVal); return true;
    case w::VT_I8: out = static_cast<long>(v.llVal); return true;
    case w::VT_BOOL: out = v.boolVal ? 1 : 0; return true;
    default: return false;
    }
}

}  // namespace

// One entry per known name, both slots zeroed (VT_EMPTY) and nothing pending.
FieldStore::FieldStore() {
    for (const char* f : knownFields) entries.push_back({configurationNamespace + std::string(f)});
}

// Clearing both slots frees any BSTR the store holds.
FieldStore::~FieldStore() {
    for (auto& e : entries) {
        w::VariantClear(&e.stored);
        w::VariantClear(&e.written);
    }
}

FieldStore::Entry* FieldStore::find(const std::string& name) {
    // Only the looked-up name is lowered; stored names are already lower case.
    std::string key = lower(name);
    for (auto& e : entries)
        if (e.name == key) return &e;
    return nullptr;
}

ConfigurationObject::ConfigurationObject() : store_(std::make_shared<FieldStore>()) {}

HRESULT ConfigurationObject::get_Fields(Fields** fields) {
    if (!fields) return w::E_POINTER;
    *fields = nullptr;
    return ComObject<Fields>::create<FieldsObject>(Fields::iid, reinterpret_cast<void**>(fields), store_);
}

HRESULT ConfigurationObject::smtpSettings(OutgoingMail& mail) const {
    // Every name used below is a known field, so find cannot return null here.
    auto stored = [&](const char* name) -> const VARIANT& {
        return store_->find(configurationNamespace + std::string(name))->stored;
    };
    auto text = [&](const char* name, std::string& out) {
        const VARIANT& v = stored(name);
        // An unset field leaves out as it was.
        if (v.vt == w::VT_EMPTY) return true;
        return v.vt == w::VT_BSTR && Bstr::toUtf8(v.bstrVal, out);
    };
    auto number = [&](const char* name, long& out) {
        const VARIANT& v = stored(name);
        return v.vt == w::VT_EMPTY || toLong(v, out);
    };
    long sendUsing = 0, ssl = 0;
    // sendusing must be stored as 2; left unset it stays 0, and pickup (1) is refused the same
    // way.
    if (!number("sendusing", sendUsing) || sendUsing != cdoSendUsingPort) return CDO_E_INVALID_SENDOPTION;
    // A value of the wrong type gives DISP_E_TYPEMISMATCH; fields read before it may already be
    // written into mail.
    if (!text("smtpserver", mail.server) || !number("smtpserverport", mail.port) ||
        !number("smtpauthenticate", mail.authenticate) || !number("smtpusessl", ssl) ||
        !text("sendusername", mail.userName) || !text("sendpassword", mail.password))
        return w::DISP_E_TYPEMISMATCH;
    // Any nonzero value, VT_BOOL true included, sets useSsl.
    mail.useSsl = ssl != 0;
    return w::S_OK;
}

HRESULT ConfigurationObject::create(w::REFIID riid, void** ppv) {
    return ComObject<IConfiguration>::create<ConfigurationObject>(riid, ppv);
}

}  // namespace platform::cdo
