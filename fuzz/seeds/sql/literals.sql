SELECT q'{it's}' AS A, 'O''Neil' AS B, "Name" FROM RDB$DATABASE;
