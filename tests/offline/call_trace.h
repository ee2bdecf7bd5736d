// The stand-in library's call trace (MORVEX_SIM_TRACE): one line per call,
// "<operation> <key>=<value> ... -> <status> <key>=<value> ...".
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct TracedCall {
    std::string operation;
    std::map<std::string, std::string> args;
    int status = -1;                            // -1 for lines that are no call (unreleased lists)
    std::map<std::string, std::string> results; // after the status
    std::string line;

    std::string arg(const std::string& key) const;
    std::string result(const std::string& key) const;
};

std::vector<TracedCall> readTrace(const std::filesystem::path& file);

// The calls of one operation, in order.
std::vector<TracedCall> callsOf(const std::vector<TracedCall>& trace, const std::string& operation);

// The record name in a traced image description "<name>:<W>x<H>f<format>".
std::string imageName(const std::string& description);

std::vector<std::string> splitList(const std::string& text, char separator = ',');
