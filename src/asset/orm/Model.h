// Base of a table class T: one object stands for one query or one row. It collects conditions and
// values, renders them as SQL text and runs that text on the Connection it was given, which must
// outlive it. Identifiers go through Connection::quote; a String value is written as a string
// literal with its single quotes doubled, the only escape SQLite's string literals have, so a
// value can never change what a statement does. Used by one thread at a time.
#pragma once

#include <android/log.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "asset/orm/Connection.h"
#include "asset/orm/Value.h"
#include "common/Log.h"

namespace qv::orm {

// The model's error lines are written under the table layer's tag, whoever includes it.
inline constexpr const char* kModelLogTag = "Kelvora_Orm";

template <typename T>
class Model {
public:
    explicit Model(Connection* connection) : connection_(connection) {}
    Model(const Model&) = default;
    Model& operator=(const Model&) = default;
    Model(Model&&) noexcept = default;
    Model& operator=(Model&&) noexcept = default;
    virtual ~Model() = default;

    virtual std::string createSql() const { return ""; }
    virtual std::string Table() const = 0;
    virtual std::string primary_key() const { return "id"; }

    // Appends the condition `column op value`.
    T* where(const std::string& column, const std::string& op, const Value& value)
    {
        conditions_.push_back(connection_->quote(column) + " " + op + " " + Literal(value));
        return static_cast<T*>(this);
    }

    // Appends the condition `column op (v1,v2,...)`.
    T* where(const std::string& column, const std::string& op, const std::vector<Value>& values)
    {
        std::string list;
        for (const Value& value : values) {
            Append(list, ",", Literal(value));
        }
        conditions_.push_back(connection_->quote(column) + " " + op + " (" + list + ")");
        return static_cast<T*>(this);
    }

    // Assigns a value for the next save.
    void set(const std::string& column, const Value& value) { values_[column] = value; }

    bool update(const std::map<std::string, Value>& assignments)
    {
        if (assignments.empty()) {
            return false;
        }
        std::string sql = "update " + connection_->quote(Table()) + " set " + Assignments(assignments) +
                          build_where_sql() + build_other_sql();
        bool ok = connection_->execute(sql);
        if (!ok) {
            KLOG_TAG_AT(ANDROID_LOG_ERROR, kModelLogTag, "update", "update failed!");
        }
        return ok;
    }

    bool remove()
    {
        std::string sql = "delete from " + connection_->quote(Table());
        auto key = data_.find(primary_key());
        if (key != data_.end()) {
            sql += " where " + connection_->quote(primary_key()) + " = " + key->second.text();
        } else {
            sql += build_where_sql() + build_other_sql();
        }
        bool ok = connection_->execute(sql);
        if (!ok) {
            KLOG_TAG_AT(ANDROID_LOG_ERROR, kModelLogTag, "remove", "remove failed!");
        }
        return ok;
    }

    bool save()
    {
        if (values_.empty()) {
            return false;
        }
        auto key = data_.find(primary_key());
        if (key == data_.end()) {
            // Built in place: one text, no intermediate lists. The columns part is shared by the
            // statement as logged, with its values written out, and by the shape that runs.
            std::string head = "insert into " + connection_->quote(Table()) + " (";
            head.reserve(head.size() + 24 * values_.size() + 10);
            const char* separator = "";
            for (const auto& entry : values_) {
                head += separator;
                head += connection_->quote(entry.first);
                separator = ",";
            }
            head += ") values (";
            std::string sql = head;
            sql.reserve(head.size() + 16 * values_.size());
            separator = "";
            std::vector<const Value*> parameters;
            parameters.reserve(values_.size());
            for (const auto& entry : values_) {
                sql += separator;
                AppendLiteral(sql, entry.second);
                separator = ",";
                if (entry.second.type() == Value::Int || entry.second.isString()) {
                    parameters.push_back(&entry.second);
                }
            }
            sql += ')';
            int32_t id = -1;
            if (parameters.size() == values_.size()) {
                // Integers and texts bind as the very values their literals give, so the insert
                // runs from the statement the connection keeps for this shape.
                std::string& shape = head;
                for (size_t i = 0; i < parameters.size(); i++) {
                    shape += i == 0 ? "?" : ",?";
                }
                shape += ')';
                id = connection_->insert(sql, shape, parameters);
            } else {
                id = connection_->insert(sql);
            }
            if (id == -1) {
                KLOG_TAG_AT(ANDROID_LOG_ERROR, kModelLogTag, "save", "insert failed!");
                return false;
            }
            values_[primary_key()] = Value(id);
            return true;
        }
        std::string sql = "update " + connection_->quote(Table()) + " set " + Assignments(values_) +
                          " where " + connection_->quote(primary_key()) + " = " + key->second.text();
        bool ok = connection_->execute(sql);
        if (!ok) {
            KLOG_TAG_AT(ANDROID_LOG_ERROR, kModelLogTag, "save", "update failed!");
        }
        return ok;
    }

    // One copy of this object per row the query returns, with the row in its data.
    std::vector<T> select()
    {
        std::vector<T> result;
        for (auto& row : connection_->fetchAll(select_sql())) {
            T copy(*static_cast<const T*>(this));
            for (auto& [column, value] : row) {
                copy.data_[column] = std::move(value);
            }
            result.push_back(std::move(copy));
        }
        return result;
    }

    // Runs the query of select() and hands each row to `onRow` as it is read, without a copy of
    // this object or a map per row; false when the query failed.
    bool selectEach(const std::function<void(const RowView&)>& onRow)
    {
        return connection_->fetchEach(select_sql(), onRow);
    }

    // The assigned value of `column`, else the loaded one, else a Null value.
    Value get(const std::string& column) const
    {
        if (auto it = values_.find(column); it != values_.end()) {
            return it->second;
        }
        if (auto it = data_.find(column); it != data_.end()) {
            return it->second;
        }
        return Value();
    }

    std::string build_where_sql() const
    {
        std::string sql;
        for (const std::string& condition : conditions_) {
            Append(sql, " and ", condition);
        }
        return sql.empty() ? sql : " where " + sql;
    }

    std::string build_other_sql() const
    {
        std::string sql;
        if (!orders_.empty()) {
            std::string terms;
            for (const std::string& order : orders_) {
                Append(terms, ", ", order + " ");
            }
            sql += " order by " + terms;
        }
        if (limit_ > 0) {
            sql += " limit " + std::to_string(limit_);
            if (offset_ > 0) {
                sql += " offset " + std::to_string(offset_);
            }
        }
        return sql;
    }

protected:
    std::string select_sql() const
    {
        std::string names;
        for (const std::string& column : columns_) {
            Append(names, ",", column);
        }
        return "select " + (names.empty() ? std::string("*") : names) + " from " + connection_->quote(Table()) +
               build_where_sql() + build_other_sql();
    }

    // Adds `item` to the list in `list`, after `separator` unless it is the first.
    static void Append(std::string& list, const char* separator, const std::string& item)
    {
        if (!list.empty()) {
            list += separator;
        }
        list += item;
    }

    static std::string Literal(const Value& value)
    {
        std::string literal;
        AppendLiteral(literal, value);
        return literal;
    }

    // Appends the literal of `value` to `sql`.
    static void AppendLiteral(std::string& sql, const Value& value)
    {
        if (!value.isString()) {
            sql += value.text();
            return;
        }
        sql += '\'';
        for (char c : value.text()) {
            sql += c;
            if (c == '\'') {
                sql += '\'';
            }
        }
        sql += '\'';
    }

    std::string Assignments(const std::map<std::string, Value>& assignments) const
    {
        std::string sql;
        for (const auto& [column, value] : assignments) {
            Append(sql, ",", connection_->quote(column) + " = " + Literal(value));
        }
        return sql;
    }

    Connection* connection_;
    std::vector<std::string> columns_;
    std::map<std::string, Value> data_;    // the row as loaded
    std::map<std::string, Value> values_;  // values assigned for saving
    std::vector<std::string> conditions_;
    std::vector<std::string> orders_;
    int32_t offset_ = 0;
    int32_t limit_ = 0;
};

}  // namespace qv::orm
