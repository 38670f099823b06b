// The names the Life community gives its well-known objects, by code. They
// name an object only under a rule that is Life on cells of 0 and 1: the
// same code under another rule is another object.
#pragma once

#include <map>
#include <string>

#include "engine/rule_ref.h"

namespace grove::census {

// The name of the Life object with this code, or empty.
std::string LifeObjectName(const std::string& code);
// All of them, by code.
const std::map<std::string, std::string>& LifeObjectNames();
// Whether rule, on blocks of 0s and 1s, is Life (births on 3, survival on
// 2 or 3) and ignores the generation and the position.
bool IsLifeOnZerosAndOnes(const RuleRef& rule);

}  // namespace grove::census
