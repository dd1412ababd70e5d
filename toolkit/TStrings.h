#pragma once

#include <string>
#include <vector>

// A list of texts held by a control (its items), indexed from 0.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual int Count() const = 0;
    // The text at Index; empty when Index is out of range.
    virtual std::string Strings(int Index) const = 0;
    // Adds S and returns its index (its sorted place when the owner sorts).
    virtual int Add(const std::string& S) = 0;
    virtual void Clear() = 0;

    void Assign(const std::vector<std::string>& Items) {
        Clear();
        for (const auto& S : Items)
            Add(S);
    }
};
