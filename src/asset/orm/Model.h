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

#define ORM_MODEL_LOGE(label, fmt, ...) \
    __android_log_print(ANDROID_LOG_ERROR, "Kelvora_Orm", "%s[%d]: " fmt, label, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace qv::orm {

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
            ORM_MODEL_LOGE("update", "update failed!");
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
            ORM_MODEL_LOGE("remove", "remove failed!");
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
            std::string names;
            std::string literals;
            for (const auto& [column, value] : values_) {
                Append(names, ",", connection_->quote(column));
                Append(literals, ",", Literal(value));
            }
            std::string sql = "insert into " + connection_->quote(Table()) + " (" + names + ") values (" +
                              literals + ")";
            int32_t id = connection_->insert(sql);
            if (id == -1) {
                ORM_MODEL_LOGE("save", "insert failed!");
                return false;
            }
            values_[primary_key()] = Value(id);
            return true;
        }
        std::string sql = "update " + connection_->quote(Table()) + " set " + Assignments(values_) +
                          " where " + connection_->quote(primary_key()) + " = " + key->second.text();
        bool ok = connection_->execute(sql);
        if (!ok) {
            ORM_MODEL_LOGE("save", "update failed!");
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
        if (!value.isString()) {
            return value.text();
        }
        std::string literal = "'";
        for (char c : value.text()) {
            literal += c;
            if (c == '\'') {
                literal += '\'';
            }
        }
        return literal + "'";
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
