-- +migrate Up
CREATE TABLE never (id INTEGER);
