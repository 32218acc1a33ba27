-- +migrate Up
CREATE TABLE posts (id INTEGER NOT NULL PRIMARY KEY, user_id INTEGER NOT NULL, body VARCHAR(255) NOT NULL);
INSERT INTO users (id, name) VALUES (1, 'first; not the end');

-- +migrate Down
DROP TABLE posts;
