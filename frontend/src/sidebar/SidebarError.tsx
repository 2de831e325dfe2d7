// Why the sidebar's list could not be read.
export function SidebarError({ message }: { message: string }) {
  return (
    <div role="alert" className="m-1 rounded-md bg-rose-500/10 p-2 text-xs break-words text-rose-400 ring-1 ring-rose-500/25 ring-inset light:text-rose-700">
      {message}
    </div>
  );
}
