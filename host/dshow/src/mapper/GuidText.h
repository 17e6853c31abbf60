// Class ids as the registry spells them: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", in narrow
// characters.
#pragma once

#include <host/com.h>

#include <string>

std::string guidText(REFGUID guid);
// False for anything that is not exactly that form.
bool guidFromText(const std::string& text, GUID* guid);
std::string narrowText(const std::u16string& text);
