// The office profile file of the example firm (one lawyer, no contact
// details) as the profile writer lays it out, byte for byte.
#pragma once

namespace zelvo::testing {

inline constexpr const char* example_firm_file =
    "{\n"
    "  \"firm\": \"Örnek Hukuk Bürosu\",\n"
    "  \"lawyers\": [\n"
    "    {\n"
    "      \"name\": \"Ayşe Yılmaz\",\n"
    "      \"bar_number\": null,\n"
    "      \"title\": \"Av.\"\n"
    "    }\n"
    "  ],\n"
    "  \"address\": null,\n"
    "  \"phone\": null,\n"
    "  \"email\": null,\n"
    "  \"web\": null,\n"
    "  \"city\": null\n"
    "}";

}  // namespace zelvo::testing
