// A JSON Schema check of the keywords docs/zarnctl-record.schema.json uses
// (Debian 12 packages no C++ validator). A keyword it does not know fails
// the check, so the schema cannot say more than is checked.
#pragma once

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

namespace zarn::cli::test {

class SchemaCheck {
public:
    explicit SchemaCheck(nlohmann::json schema) : root_(std::move(schema)) {}

    // "" when `value` is valid, else the first reason it is not.
    std::string Errors(const nlohmann::json& value) const { return Check(root_, value, "$"); }

private:
    std::string Check(const nlohmann::json& s, const nlohmann::json& v,
                      const std::string& at) const {
        static const std::set<std::string> annotations = {"$schema",     "$id",      "title",
                                                          "description", "$comment", "$defs"};
        for (const auto& [key, rule] : s.items()) {
            if (annotations.count(key)) continue;
            std::string e;
            if (key == "$ref") {
                const std::string ref = rule.get<std::string>();
                const std::string prefix = "#/$defs/";
                if (ref.rfind(prefix, 0) != 0) return at + ": unsupported $ref " + ref;
                e = Check(root_.at("$defs").at(ref.substr(prefix.size())), v, at);
            } else if (key == "oneOf") {
                int matched = 0;
                std::string why;
                for (const auto& option : rule) {
                    const std::string r = Check(option, v, at);
                    if (r.empty())
                        ++matched;
                    else
                        why += (why.empty() ? "" : "; ") + r;
                }
                if (matched != 1)
                    e = at + ": matches " + std::to_string(matched) + " of oneOf (" + why + ")";
            } else if (key == "type") {
                e = TypeOk(rule.get<std::string>(), v) ? "" : at + ": not of type " + rule.dump();
            } else if (key == "const") {
                e = v == rule ? "" : at + ": " + v.dump() + " is not " + rule.dump();
            } else if (key == "enum") {
                bool found = false;
                for (const auto& option : rule) found = found || v == option;
                e = found ? "" : at + ": " + v.dump() + " is not one of " + rule.dump();
            } else if (key == "pattern") {
                if (v.is_string() &&
                    !std::regex_search(v.get<std::string>(), std::regex(rule.get<std::string>())))
                    e = at + ": " + v.dump() + " does not match " + rule.get<std::string>();
            } else if (key == "minimum") {
                if (v.is_number() && v.get<double>() < rule.get<double>())
                    e = at + ": " + v.dump() + " is below " + rule.dump();
            } else if (key == "maximum") {
                if (v.is_number() && v.get<double>() > rule.get<double>())
                    e = at + ": " + v.dump() + " is above " + rule.dump();
            } else if (key == "required") {
                for (const auto& name : rule)
                    if (v.is_object() && !v.contains(name.get<std::string>()))
                        e = at + ": " + name.get<std::string>() + " is missing";
            } else if (key == "properties") {
                if (v.is_object())
                    for (const auto& [name, sub] : rule.items())
                        if (v.contains(name) && e.empty())
                            e = Check(sub, v.at(name), at + "." + name);
            } else if (key == "additionalProperties") {
                if (rule != false) return at + ": only additionalProperties false is checked";
                if (v.is_object())
                    for (const auto& [name, sub] : v.items())
                        if (!s.contains("properties") || !s.at("properties").contains(name))
                            e = at + ": unexpected field " + name;
            } else {
                return at + ": the check does not know the keyword " + key;
            }
            if (!e.empty()) return e;
        }
        return "";
    }

    static bool TypeOk(const std::string& type, const nlohmann::json& v) {
        if (type == "object") return v.is_object();
        if (type == "string") return v.is_string();
        if (type == "integer") return v.is_number_integer();
        if (type == "number") return v.is_number();
        if (type == "boolean") return v.is_boolean();
        if (type == "array") return v.is_array();
        if (type == "null") return v.is_null();
        return false;
    }

    nlohmann::json root_;
};

}  // namespace zarn::cli::test
