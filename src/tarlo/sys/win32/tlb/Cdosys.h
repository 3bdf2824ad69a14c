#pragma once
// CDO for Windows as the library calls it: the interfaces, the class
// identifiers and the configuration field names of CDO's type library.
// MailSender drives Message and Configuration through these only.
#include "platform/cdo/Cdo.h"

namespace tarlo::sys::win32::tlb::Cdosys {

using platform::cdo::Field;
using platform::cdo::Fields;
using platform::cdo::IBodyPart;
using platform::cdo::IConfiguration;
using platform::cdo::IMessage;

using platform::winapi::makeGuid;

// Coclasses.
inline constexpr platform::winapi::CLSID CLSID_Message = platform::cdo::CLSID_Message;
inline constexpr platform::winapi::CLSID CLSID_Configuration = platform::cdo::CLSID_Configuration;
inline constexpr platform::winapi::CLSID CLSID_DropDirectory = makeGuid("CD000004-8B95-11D1-82DB-00C04FB1625D");
inline constexpr platform::winapi::CLSID CLSID_SMTPConnector = makeGuid("CD000008-8B95-11D1-82DB-00C04FB1625D");
inline constexpr platform::winapi::CLSID CLSID_NNTPEarlyConnector = makeGuid("CD000011-8B95-11D1-82DB-00C04FB1625D");
inline constexpr platform::winapi::CLSID CLSID_NNTPPostConnector = makeGuid("CD000009-8B95-11D1-82DB-00C04FB1625D");
inline constexpr platform::winapi::CLSID CLSID_NNTPFinalConnector = makeGuid("CD000010-8B95-11D1-82DB-00C04FB1625D");

// Interfaces the library names but never calls.
inline constexpr platform::winapi::IID IID_IBodyParts = makeGuid("CD000023-8B95-11D1-82DB-00C04FB1625D");
inline constexpr platform::winapi::IID IID_IDropDirectory = makeGuid("CD000024-8B95-11D1-82DB-00C04FB1625D");
inline constexpr platform::winapi::IID IID_IMessages = makeGuid("CD000025-8B95-11D1-82DB-00C04FB1625D");
inline constexpr platform::winapi::IID IID_IDataSource = makeGuid("CD000029-8B95-11D1-82DB-00C04FB1625D");

// Configuration fields, by their full names.
#define TARLO_CDO_FIELD(name, last) \
    inline constexpr const char* name = "http://schemas.microsoft.com/cdo/configuration/" last
TARLO_CDO_FIELD(cdoSendUsingMethod, "sendusing");
TARLO_CDO_FIELD(cdoSMTPServer, "smtpserver");
TARLO_CDO_FIELD(cdoSMTPServerPort, "smtpserverport");
TARLO_CDO_FIELD(cdoSMTPAuthenticate, "smtpauthenticate");
TARLO_CDO_FIELD(cdoSMTPUseSSL, "smtpusessl");
TARLO_CDO_FIELD(cdoSendUserName, "sendusername");
TARLO_CDO_FIELD(cdoSendPassword, "sendpassword");
#undef TARLO_CDO_FIELD

inline constexpr long cdoSendUsingPort = platform::cdo::cdoSendUsingPort;

}  // namespace tarlo::sys::win32::tlb::Cdosys
