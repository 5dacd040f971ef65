// Base of a table class T: one object stands for one query or one row. It collects conditions and
// values, renders them as SQL text and runs it on the Connection it was given, which must outlive
// it. Identifiers go through Connection::quote; a String value is written as a string literal
// with its single quotes doubled, the only escape SQLite's string literals have, so a value can
// never change what a statement does. A changing statement whose values are all integers and
// texts runs with them bound, from the statement the connection keeps for its shape; the text
// with the values written out is what the connection logs. Used by one thread at a time.
#pragma once

#include <android/log.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "asset/orm/Connection.h"
#include "asset/orm/Value.h"
#include "base/Log.h"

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
        const std::string head = connection_->quote(column) + " " + op + " ";
        conditions_.push_back(head + Literal(value));
        conditionShapes_.push_back(head + "?");
        conditionValues_.push_back(value);
        return static_cast<T*>(this);
    }

    // Appends the condition `column op (v1,v2,...)`.
    T* where(const std::string& column, const std::string& op, const std::vector<Value>& values)
    {
        std::string list;
        std::string marks;
        for (const Value& value : values) {
            Append(list, ",", Literal(value));
            Append(marks, ",", "?");
            conditionValues_.push_back(value);
        }
        const std::string head = connection_->quote(column) + " " + op + " (";
        conditions_.push_back(head + list + ")");
        conditionShapes_.push_back(head + marks + ")");
        return static_cast<T*>(this);
    }

    // Assigns a value for the next save.
    void set(const std::string& column, const Value& value) { values_[column] = value; }

    bool update(const std::map<std::string, Value>& assignments)
    {
        if (assignments.empty()) {
            return false;
        }
        Statement statement;
        statement.Text("update " + connection_->quote(Table()) + " set ");
        AddAssignments(statement, assignments);
        AddWhere(statement);
        statement.Text(build_other_sql());
        bool ok = Execute(statement);
        if (!ok) {
            KLOG_TAG_AT(ANDROID_LOG_ERROR, kModelLogTag, "update", "update failed!");
        }
        return ok;
    }

    bool remove()
    {
        Statement statement;
        statement.Text("delete from " + connection_->quote(Table()));
        auto key = data_.find(primary_key());
        if (key != data_.end()) {
            AddKey(statement, key->second);
        } else {
            AddWhere(statement);
            statement.Text(build_other_sql());
        }
        bool ok = Execute(statement);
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
            Statement statement;
            statement.Text("insert into " + connection_->quote(Table()) + " (");
            const char* separator = "";
            for (const auto& entry : values_) {
                statement.Text(separator);
                statement.Text(connection_->quote(entry.first));
                separator = ",";
            }
            statement.Text(") values (");
            separator = "";
            for (const auto& entry : values_) {
                statement.Text(separator);
                statement.Add(entry.second);
                separator = ",";
            }
            statement.Text(")");
            int32_t id = statement.bound ? connection_->insert(statement.sql, statement.shape, statement.parameters)
                                         : connection_->insert(statement.sql);
            if (id == -1) {
                KLOG_TAG_AT(ANDROID_LOG_ERROR, kModelLogTag, "save", "insert failed!");
                return false;
            }
            values_[primary_key()] = Value(id);
            return true;
        }
        Statement statement;
        statement.Text("update " + connection_->quote(Table()) + " set ");
        AddAssignments(statement, values_);
        AddKey(statement, key->second);
        bool ok = Execute(statement);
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

    // A statement in its two forms: `sql` with its values written out, as it is logged, and
    // `shape` with a `?` for each value, run with `parameters` bound. Integers and texts bind as
    // the very values their literals give; a statement holding any other kind of value is not
    // `bound` and runs from its text. The parameters point into the model's own values.
    struct Statement {
        std::string sql;
        std::string shape;
        std::vector<const Value*> parameters;
        bool bound = true;

        void Text(std::string_view text)
        {
            sql += text;
            shape += text;
        }
        // `value` as a literal and as a parameter.
        void Add(const Value& value)
        {
            AppendLiteral(sql, value);
            shape += '?';
            Bind(value, true);
        }
        // `value` as a parameter only, bindable when it is an integer or `text` allows a text.
        void Bind(const Value& value, bool text)
        {
            parameters.push_back(&value);
            bound = bound && (value.type() == Value::Int || (text && value.isString()));
        }
    };

    bool Execute(const Statement& statement) const
    {
        return statement.bound ? connection_->execute(statement.sql, statement.shape, statement.parameters)
                               : connection_->execute(statement.sql);
    }

    // The where part of build_where_sql().
    void AddWhere(Statement& statement) const
    {
        if (conditions_.empty()) {
            return;
        }
        statement.sql += build_where_sql();
        const char* separator = " where ";
        for (const std::string& shape : conditionShapes_) {
            statement.shape += separator;
            statement.shape += shape;
            separator = " and ";
        }
        for (const Value& value : conditionValues_) {
            statement.Bind(value, true);
        }
    }

    // The condition on the primary key, whose value is written unquoted (an integer).
    void AddKey(Statement& statement, const Value& key) const
    {
        statement.Text(" where " + connection_->quote(primary_key()) + " = ");
        statement.sql += key.text();
        statement.shape += '?';
        statement.Bind(key, false);
    }

    void AddAssignments(Statement& statement, const std::map<std::string, Value>& assignments) const
    {
        const char* separator = "";
        for (const auto& [column, value] : assignments) {
            statement.Text(separator);
            statement.Text(connection_->quote(column) + " = ");
            statement.Add(value);
            separator = ",";
        }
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

    Connection* connection_;
    std::vector<std::string> columns_;
    std::map<std::string, Value> data_;    // the row as loaded
    std::map<std::string, Value> values_;  // values assigned for saving
    std::vector<std::string> conditions_;
    // The conditions with a `?` for each value, and their values in order, for the bound form.
    std::vector<std::string> conditionShapes_;
    std::vector<Value> conditionValues_;
    std::vector<std::string> orders_;
    int32_t offset_ = 0;
    int32_t limit_ = 0;
};

}  // namespace qv::orm
