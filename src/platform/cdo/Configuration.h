#pragma once
// CDO's Configuration object and its ADO field collection. A written field
// value waits in the collection until Update stores it; Send reads only the
// stored values.
#include <memory>
#include <string>
#include <vector>

#include "platform/cdo/Cdosys.h"
#include "platform/cdo/ComObject.h"
#include "platform/cdo/SmtpTransport.h"

namespace platform::cdo {

// The values of one configuration, shared by the object, its collection and
// the fields handed out from it.
struct FieldStore {
    struct Entry {
        std::string name;  // full name, in lower case
        VARIANT stored{};
        VARIANT written{};
        bool pending = false;
    };
    std::vector<Entry> entries;

    FieldStore();
    ~FieldStore();
    FieldStore(const FieldStore&) = delete;
    FieldStore& operator=(const FieldStore&) = delete;
    Entry* find(const std::string& name);
};

class ConfigurationObject final : public ComObject<IConfiguration> {
public:
    ConfigurationObject();
    HRESULT get_Fields(Fields** fields) override;

    // The stored SMTP settings into `mail`; CDO_E_INVALID_SENDOPTION unless
    // the configuration sends through an SMTP server's port.
    HRESULT smtpSettings(OutgoingMail& mail) const;

    static HRESULT create(winapi::REFIID riid, void** ppv);

private:
    std::shared_ptr<FieldStore> store_;
};

}  // namespace platform::cdo
