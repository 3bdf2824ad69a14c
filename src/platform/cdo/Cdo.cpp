/*
 * Adds the Message and Configuration factories to the COM class table; it always reports true.
 */
#include "platform/cdo/Cdo.h"

#include "platform/cdo/Configuration.h"
#include "platform/cdo/Message.h"

namespace platform::cdo {

bool registerClasses() {
    winapi::registerClass(CLSID_Message, &MessageObject::create);
    winapi::registerClass(CLSID_Configuration, &ConfigurationObject::create);
    return true;
}

}  // namespace platform::cdo
