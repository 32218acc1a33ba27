-- +migrate Up
CREATE TABLE broken_first (id INTEGER);
INSERT INTO no_such_table (id) VALUES (1);
