#pragma once
// platform/cdo: CDO's mail objects for this platform. A caller creates
// Message and Configuration through the COM class table, writes the SMTP
// settings into the configuration's ADO fields (stored by Update), fills the
// message (texts, attachments as body parts) and calls Send; Send turns it
// all into one SMTP submission over implicit TLS (SmtpTransport, libcurl).
// Including this header links the component in and registers its classes
// before main runs, as installing CDO would on Windows.
#include "platform/cdo/Cdosys.h"

namespace platform::cdo {

// Puts Message and Configuration into the COM class table; true when done.
bool registerClasses();

// What a failed Send's code means to a user, in a few words ("login
// refused", "no connection", "no answer from the server", ...).
const char* describeSendFailure(HRESULT result);

inline const bool classesRegistered = registerClasses();

}  // namespace platform::cdo
